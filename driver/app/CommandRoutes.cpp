/*
 * Routes each command-server request by its path to a handler and fills the answer. Answer first
 * serves the routes that need no exam (the error page, the lab-values search and the candidate
 * image). It then hands playback, navigate and status requests to their dispatchers once the exam
 * exists, and serves pool and driver resources by their path prefix. Any request none of these
 * takes is read as a file below the program folder. The resource and image routes pick the content
 * type from the name's extension, and a missing or refused name gets the missing-resource page.
 */
#include "CommandRoutes.h"

#include <sys/stat.h>

#include <chrono>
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
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// The text after the last "." (without it); empty when there is none.
std::string TextAfterLastDot(const std::string& s) {
  // For "a.b.gif" this gives "gif"; for "file" or "a." it gives an empty string, which each
  // extension table below maps to its default type.
  auto dot = s.rfind('.');
  return dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

// False for an empty path, for a failed stat and for anything that is not a regular file, such as
// a directory.
bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The path is HTML-escaped before it goes into the page markup.
std::string MissingResourcePage(const std::string& path) {
  return "<html><body><h2>Unable to locate resource file: " + HtmlEscape(path) + "</h2></body></html>";
}

void TCommandRoutes::Answer(const HttpRequest& request, HttpAnswer& answer) {
  // The start page's guard counts what the browser asks; "/play" comes from the playback client.
  if (request.path != "/play") ++requestsReceived_;
  const std::string& path = request.path;
  // Both spellings reach the error page; a non-empty text parameter replaces the stored error text
  // before the page is built, so the page shows that text.
  if (path == "/error" || path == "//error") {
    std::string text = request.Param("text");
    if (!text.empty()) p_.state.SetErrorText(text);
    answer.SetText(p_.errorPage.Page(p_.state.ErrorText(), true));
    return;
  }
  if (path == "/search") {
    std::string search;
    // Double quotes and angle brackets are dropped from the search string before it is recorded
    // and searched.
    for (char c : request.Param("string"))
      if (c != '"' && c != '<' && c != '>') search += c;
    const std::string startChar = request.Param("startChar");
    if (IExam* exam = p_.exam.Get()) {
      IOutcomeRecords& records = exam->Records();
      // The search is recorded only while an exam exists, and with the raw startChar, before that
      // value is parsed.
      records.Write(LabValsSearchRecord(search, startChar, records.PositionAttributes()));
    }
    // An absent startChar starts at 0; otherwise ParseIntegerValue parses it under the name
    // startChar.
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
    // In playback mode, a play the dispatcher does not handle, or one that arrives before the exam
    // exists, falls through to the local-file read below.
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
      // The dispatch time in milliseconds goes to the debug window's timing lines whether or not
      // the request was handled.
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
  // Whatever a dispatcher left in the answer is discarded before the local file is read.
  answer = HttpAnswer{};
  ServeLocalFile(path, answer);
}

void TCommandRoutes::ServeCandidateImage(HttpAnswer& answer) {
  const std::string file = p_.state.CandidateImage();
  // The stored image must be a regular file that can be read; otherwise the pool's sample GIF is
  // sent.
  if (IsRegularFile(file)) {
    if (auto bytes = ReadWholeFile(file)) {
      // The type comes from the first of .jpg, .gif or .bmp found anywhere in the path, compared
      // case-sensitively; for example, "/tmp/x.gif.bak" is sent as image/gif.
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
  // Strips "/resource/" (10 characters), so "/resource/items/a.jpg" gives "items/a.jpg"; a path of
  // 10 characters or fewer gives an empty name.
  const std::string name = path.size() > 10 ? path.substr(10) : std::string();
  auto normal = NormaliseRelativeName(name);
  if (!normal) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  // A name that contains GDX in any letter case is sent as binary, cached privately, with the
  // stream taken directly from GetXml.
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
  // The extension is taken from the whole path and compared case-sensitively, so "/resource/A.JPG"
  // is sent as text/html.
  const std::string ext = TextAfterLastDot(path);
  answer.stream = stream;
  answer.contentType = ext == "jpg"   ? "image/jpeg"
                       : ext == "gif" ? "image/gif"
                       : ext == "swf" ? "application/x-shockwave-flash"
                                      : "text/html";
}

void TCommandRoutes::ServeDriverResource(const std::string& path, HttpAnswer& answer) {
  // Strips "/driver_resource/" (17 characters), so "/driver_resource/css/main.css" gives
  // "css/main.css".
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
  // A name without a dot gives ".", which falls to text/html.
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
  // A name that ResolveBelow refuses gets the missing-resource page rather than the exception
  // below.
  if (ResolveBelow(AppPath(), name).status == ResolvedPath::Refused) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  // The local-file route answers any process of the user, so it reads only what every user may
  // read anyway, never a hidden file, the settings file or the outcome log.
  std::optional<std::string> bytes = ReadPublicFileBelow(AppPath(), name);
  // A file kept back is answered as a missing one: the answer tells nothing of its existence.
  if (!bytes) throw std::runtime_error("Cannot open file \"." + path + "\": no such file");
  answer.SetText(std::move(*bytes), "text/html");
}

}  // namespace zul
