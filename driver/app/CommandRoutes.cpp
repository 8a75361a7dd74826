#include "CommandRoutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "AppPath.h"
#include "CommandRecords.h"
#include "ContentMgr.h"
#include "DriverState.h"
#include "ErrorPage.h"
#include "HTTPCmdHandler.h"
#include "LabValues.h"
#include "ParamCheck.h"
#include "PlaybackHandler.h"
#include "RunningExam.h"
#include "SafePath.h"
#include "Settings.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// The text after the last "." (without it); empty when there is none.
std::string TextAfterLastDot(const std::string& s) {
  auto dot = s.rfind('.');
  return dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

constexpr const char* kSystemSettings = "/etc/zul/zul.conf";

// True when a part of the relative name is hidden (begins with a dot).
bool HiddenPart(const std::string& name) {
  std::optional<std::string> normal = NormaliseRelativeName(name);
  if (!normal) return true;
  for (size_t at = 0; at < normal->size();) {
    if ((*normal)[at] == '.') return true;
    const size_t slash = normal->find('/', at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return false;
}

// The real path of file relative to the real path of root ("" when it is not below it).
std::string RealPathBelow(const std::string& root, const std::string& file) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), ::free);
  if (!real) return {};
  std::string base = real.get();
  if (base.back() != '/') base += '/';
  return file.compare(0, base.size(), base) == 0 ? file.substr(base.size()) : std::string();
}

// The local-file route answers any local process that asks, so it reads only what every user
// may read anyway (mode o+r) and never a settings file, known by device and inode so that no
// spelling, link or copy of the name reaches it. The checks are made on the opened file.
std::optional<std::string> ReadPublicFile(const std::string& path, std::initializer_list<std::string> kept) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) != 0;
  for (const std::string& k : kept) {
    struct stat ks{};
    if (ok && !k.empty() && ::stat(k.c_str(), &ks) == 0 && ks.st_dev == st.st_dev && ks.st_ino == st.st_ino)
      ok = false;
  }
  std::optional<std::string> data;
  if (ok) {
    data.emplace();
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        data.reset();
        break;
      }
      data->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return data;
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string MissingResourcePage(const std::string& path) {
  return "<html><body><h2>Unable to locate resource file: " + HtmlEscape(path) + "</h2></body></html>";
}

void TCommandRoutes::Answer(const HttpRequest& request, HttpAnswer& answer) {
  // The start page's guard counts what the browser asks; "/play" comes from the playback client.
  if (request.path != "/play") ++requestsReceived_;
  const std::string& path = request.path;
  if (path == "/error" || path == "//error") {
    std::string text = request.Param("text");
    if (!text.empty()) p_.state.SetErrorText(text);
    answer.SetText(p_.errorPage.Page(p_.state.ErrorText(), true));
    return;
  }
  if (path == "/search") {
    std::string search;
    for (char c : request.Param("string"))
      if (c != '"' && c != '<' && c != '>') search += c;
    const std::string startChar = request.Param("startChar");
    if (IExam* exam = p_.exam.Get()) {
      IOutcomeRecords& records = exam->Records();
      records.Write(LabValsSearchRecord(search, startChar, records.PositionAttributes()));
    }
    int64_t start = startChar.empty() ? 0 : ParseIntegerValue(startChar, "startChar");
    answer.SetText(SearchLabValues(p_.content, search, start), "text/xml");
    answer.contentEncoding = "UTF-8";
    return;
  }
  if (path == "/image" && request.Param("type") == "candidate") {
    ServeCandidateImage(answer);
    return;
  }
  // The dispatchers need the exam: before it is built, or after a failed build, these requests
  // are not handled and end as a missing local file (500).
  IExam* exam = p_.exam.Get();
  if (path == "/play") {
    if (p_.options.runMode != RunMode::Playback) {
      answer.SetText(p_.errorPage.Page("Invalid request", true));
      return;
    }
    if (exam && p_.playback && p_.playback->HandlePlay(request, answer)) return;
  } else if (path == "/playlog") {
    if (p_.options.runMode != RunMode::Playback || !p_.playback) {
      answer.SetText(p_.errorPage.Page("Invalid request", true));
      return;
    }
    p_.playback->HandlePlayLog(request, answer);
    return;
  } else if (path == "/navigate") {
    if (exam) {
      const auto start = std::chrono::steady_clock::now();
      bool handled = p_.commands.HandleNavigate(request, answer);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      p_.state.AddTiming("NavigateCommand:", took.count());
      // A failed dispatch has its failure answer: the error page, status 500.
      if (handled || answer.status >= 400) return;
    }
  } else if (path == "/status") {
    if (exam && (p_.commands.HandleStatus(request, answer) || answer.status >= 400)) return;
  } else if (path.compare(0, 9, "/resource") == 0) {
    ServeResource(path, answer);
    return;
  } else if (path.find("/driver_resource") != std::string::npos) {
    ServeDriverResource(path, answer);
    return;
  }
  answer = HttpAnswer{};
  ServeLocalFile(path, answer);
}

void TCommandRoutes::ServeCandidateImage(HttpAnswer& answer) {
  const std::string file = p_.state.CandidateImage();
  if (IsRegularFile(file)) {
    if (auto bytes = ReadWholeFile(file)) {
      const char* type = file.find(".jpg") != std::string::npos   ? "image/jpeg"
                         : file.find(".gif") != std::string::npos ? "image/gif"
                         : file.find(".bmp") != std::string::npos ? "image/bmp"
                                                                  : "text/html";
      answer.SetText(std::move(*bytes), type);
      return;
    }
  }
  answer.stream = p_.content.GetResource(".\\images\\SampleImage.gif");
  answer.contentType = "image/gif";
}

void TCommandRoutes::ServeResource(const std::string& path, HttpAnswer& answer) {
  const std::string name = path.size() > 10 ? path.substr(10) : std::string();
  auto normal = NormaliseRelativeName(name);
  if (!normal) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  if (UpperAscii(name).find("GDX") != std::string::npos) {
    answer.contentType = "application/octet-stream";
    answer.cacheControl = "private";
    answer.stream = p_.content.GetXml(*normal);
    return;
  }
  ContentStream stream = p_.content.GetXml(*normal);
  if (!stream) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  const std::string ext = TextAfterLastDot(path);
  answer.stream = stream;
  answer.contentType = ext == "jpg"   ? "image/jpeg"
                       : ext == "gif" ? "image/gif"
                       : ext == "swf" ? "application/x-shockwave-flash"
                                      : "text/html";
}

void TCommandRoutes::ServeDriverResource(const std::string& path, HttpAnswer& answer) {
  const std::string name = path.size() > 17 ? path.substr(17) : std::string();
  auto normal = NormaliseRelativeName(name);
  if (!normal) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  ContentStream stream = p_.content.GetResource(*normal);
  if (!stream) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  const std::string ext = "." + TextAfterLastDot(name);
  answer.stream = stream;
  answer.contentType = ext == ".css"    ? "text/css"
                       : ext == ".html" ? "text/html"
                       : ext == ".js"   ? "text/javascript"
                       : ext == ".gif"  ? "image/gif"
                       : ext == ".png"  ? "image/png"
                                        : "text/html";
}

void TCommandRoutes::ServeLocalFile(const std::string& path, HttpAnswer& answer) {
  // "." + path, below the program directory, which is the current directory.
  const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : "." + path;
  ResolvedPath r = ResolveBelow(AppPath(), name);
  if (r.status == ResolvedPath::Refused) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  std::optional<std::string> bytes;
  if (r.status == ResolvedPath::Ok && !HiddenPart(name) && !HiddenPart(RealPathBelow(AppPath(), r.path)))
    bytes = ReadPublicFile(r.path, {p_.settingsFile, Settings::Locate(), AppPath() + "zul.conf", kSystemSettings});
  // A file kept back is answered as a missing one: the answer tells nothing of its existence.
  if (!bytes) throw std::runtime_error("Cannot open file \"." + path + "\": no such file");
  answer.SetText(std::move(*bytes), "text/html");
}

}  // namespace zul
