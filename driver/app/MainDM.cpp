#include "MainDM.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "AppClass.h"
#include "AppPath.h"
#include "DebugWindow.h"
#include "Exam.h"
#include "FileVersion.h"
#include "PlaybackHandler.h"
#include "SafePath.h"
#include "SaveScrnThread.h"
#include "ScoreMgr.h"
#include "Settings.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// Record text from outside: control characters that XML cannot hold become blanks, and non-ASCII
// characters become character references, so every record stays well-formed ASCII.
std::string RecordText(const std::string& s) {
  std::string clean = s;
  for (char& c : clean) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') c = ' ';
  }
  return AsciiOnly(clean);
}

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

std::string ErrorRecord(const std::string& positionAttributes, const std::string& message) {
  return "<ERROR" + positionAttributes + ">" + Cdata(RecordText(message)) + "</ERROR>";
}

std::string LabValsSearchRecord(const std::string& searchString, const std::string& startChar,
                                const std::string& positionAttributes) {
  return "<LabValsSearchRequest searchString=\"" + RecordText(XmlAttr(searchString)) + "\" startChar=\"" +
         RecordText(XmlAttr(startChar)) + "\" " + positionAttributes + "/>";
}

std::string MissingResourcePage(const std::string& path) {
  return "<html><body><h2>Unable to locate resource file: " + HtmlEscape(path) + "</h2></body></html>";
}

TMainData::TMainData(TBrowserForm& browser, TContentManager& content, MainDataParts parts)
    : browser_(browser),
      content_(content),
      parts_(std::move(parts)),
      server_([this](const HttpRequest& rq, HttpAnswer& a) { IdHTTPServer1CommandGet(rq, a); }),
      lock_(parts_.lockEnv) {
  if (!parts_.clock) parts_.clock = std::make_shared<SystemWallClock>();
  webPost_.Agent = parts_.webService.agent;
  webPost_.Port = parts_.webService.port;
  webPost_.Server = parts_.webService.host;
  webPost_.Action = parts_.webService.action;
  webPost_.TimeOut = parts_.webService.timeoutMs;
  content_.SetHost(this);
  WireForms();
  if (!parts_.playback) parts_.playback = std::make_unique<TPlaybackCommandHandler>(*commandHost_);
}

TMainData::~TMainData() {
  server_.Stop();
  // The capture run reads the exam, so it stops first; then the exam, whose application workers
  // still report to this data module.
  capture_.reset();
  exam_.reset();
  content_.SetHost(nullptr);
}

// ---- start-up ----

void TMainData::DataModuleCreate(const std::vector<std::string>& params) {
  driverVersion_ = GetFileVersion(ProgramFile());
  hostName_ = "localhost";
  if (params.size() < 2) {
    parts_.showMessage("Missing parameters");
    Halt(kExitMissingParameters);
  }
  if (::chdir(AppPath().c_str()) != 0)
    std::fprintf(stderr, "ZUL: cannot make %s the current directory\n", AppPath().c_str());
  if (parts_.debugWindow) parts_.debugWindow->Hide();
  ParseCommandLine(params);
  if (options_.runMode == RunMode::Playback) browser_.SetPlaybackMouseBlock(true);
  // The build runs here on the main thread and may ask for pages (the restart's wait page, the
  // error page). Made at once, such a load raced the start page's load made right after it, and
  // now and then WebKit dropped the start page: the candidate stayed on a page that never moved.
  // So start-up navigations are held and only the last one is made, when start-up ends.
  {
    std::lock_guard<std::mutex> g(textMu_);
    startingUp_ = true;
  }
  struct EndHold {
    TMainData* d;
    ~EndHold() { d->EndStartupNavigations({}); }  // a failed start shows what it asked for
  } endHold{this};
  if (options_.debug && parts_.debugWindow) parts_.debugWindow->ShowMinimised();
  OpenContentPool();
  ReadNumbers();
  StartCommandServer();
  BuildExam();
  if (!GetExam()) return;  // the factory has sent the browser to the error page
  ConfigureExam();
  if (options_.desktopLock) LockDesktop();
  ApplyCaption();
  NavigateToStart();
}

void TMainData::ParseCommandLine(const std::vector<std::string>& params) {
  options_ = zul::ParseCommandLine(params);
  if (options_.noTimers && parts_.timers) parts_.timers->SetNoTimers(true);
  if (options_.mapName.empty() || options_.poolDir.empty()) throw StartupError("Missing startup parameters");
}

void TMainData::OpenContentPool() {
  content_.SetContentDir(options_.contentDir);
  if (options_.untilView) {
    content_.SetLocalFiles(true);
    content_.SetResourceDllMode(true);
  }
  content_.SelectDirectory(options_.poolDir);
  if (options_.poolFile.empty()) return;
  std::string name, extension;
  SplitPoolFile(options_.poolFile, name, extension);
  content_.SelectPoolFile(name, extension);
  // A pool that cannot be opened (missing, damaged, another access key) is told now, plainly,
  // rather than as a failure of the first page. The local-files mode may run without a pool.
  if (options_.untilView) return;
  std::string why = content_.ProbePool("DCVERSION");
  if (!why.empty()) {
    std::string dir = options_.poolDir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    throw StartupError("The content pool " + dir + options_.poolFile + " cannot be read: " + why);
  }
}

void TMainData::ReadNumbers() {
  if (!options_.dayText.empty()) dayNumber_ = ParseIntegerValue(options_.dayText, "the day (-d)");
  if (!options_.logPath.empty()) logDir_ = zul::LogDirectory(options_.logPath);
  if (!options_.portOffset.empty()) {
    int64_t port = 80 + static_cast<int64_t>(ParseIntegerValue(options_.portOffset, "the port offset (-i)"));
    if (port < 1 || port > 65535)
      throw StartupError("The port offset (-i) " + options_.portOffset + " gives port " + std::to_string(port) +
                         ", outside 1..65535");
    port_ = static_cast<int>(port);
  }
}

void TMainData::StartCommandServer() {
  std::string error;
  if (!server_.Start(port_, error)) throw StartupError(error);
  {
    std::lock_guard<std::mutex> g(textMu_);
    baseURL_ = "http://" + hostName_ + ":" + std::to_string(port_) + "/";
  }
  std::fprintf(stderr, "ZUL: command server on 127.0.0.1:%d\n", port_);
}

void TMainData::BuildExam() {
  ExamBuildRequest request{options_.mapName, options_.logPath, options_.runMode, dayNumber_, options_.scheduling};
  std::unique_ptr<IExam> exam;
  try {
    exam = parts_.factory ? parts_.factory->BuildExam(*this, request) : nullptr;
  } catch (const ScoreRulesError&) {
    // Start-up stops: nothing may be served for an exam whose scoring is not what its rules say.
    server_.Stop();
    throw;
  } catch (const StartupError&) {
    server_.Stop();  // the content lacks what the exam needs: nothing is served either
    throw;
  }
  exam_ = std::move(exam);
  examRef_ = exam_.get();
  commandHandler_->SetExam(exam_.get());
  if (parts_.playback) parts_.playback->SetExam(exam_.get());
  if (exam_ && parts_.scoring) parts_.scoring->LoadRules(*exam_);
}

void TMainData::ConfigureExam() {
  exam_->SetExamURL(BaseURL());
  exam_->SetOnDayExpired([this] { DayExpired(); });
  if (options_.allowAnswers) exam_->SetFeatureBits(exam_->FeatureBits() | 128);
  if (TExam* session = Session()) {
    session->SetFlowHost(flowHost_.get());
    session->Apps().SetHost(appHost_.get());
    session->Apps().SetOnAppUrl([this] { EnableStartAppTimer(); });
  }
}

void TMainData::ApplyCaption() {
  if (!options_.caption.empty()) browser_.SetCaption(options_.caption);
}

std::string TMainData::StartPageURL() {
  return ErrorText().empty() ? BaseURL() + "navigate?command=startexam&day=" + PercentEncode(options_.dayText) +
                                   "&junk=" + MakeCacheBuster()
                             : BaseURL() + "error" + "?junk=" + MakeCacheBuster();
}

void TMainData::NavigateToStart() {
  std::string url = StartPageURL();
  browser_.SetNavigationErrorReporting(true);
  browser_.SetNavigationErrorHandler(
      [this](const std::string& u, const std::string& status) { NavigationError(u, status); });
  std::fprintf(stderr, "ZUL: start page %s\n", url.c_str());
  requestsAtStartPage_ = requestsReceived_.load();
  EndStartupNavigations(url);
  startPageTimer_.SetEnabled(true);
  browser_.ForceForeground();
}

// Now and then, on a busy machine, the engine's first load connects to the command server and
// never sends its request: the candidate would wait on a blank window for good. Any request at
// all but a playback client's shows that the browser got through.
void TMainData::StartPageTimerTimer() {
  if (requestsReceived_.load() != requestsAtStartPage_) {
    startPageTimer_.SetEnabled(false);
    return;
  }
  std::string url = StartPageURL();
  std::fprintf(stderr, "ZUL: the browser has sent nothing for the start page; asking again: %s\n", url.c_str());
  browser_.Stop();
  browser_.NavigateTo(url);
}

void TMainData::NavigateTo(const std::string& url) {
  {
    std::lock_guard<std::mutex> g(textMu_);
    if (startingUp_) {
      startupNavigation_ = url;
      return;
    }
  }
  browser_.NavigateTo(url);
}

void TMainData::EndStartupNavigations(const std::string& url) {
  std::string target = url;
  {
    std::lock_guard<std::mutex> g(textMu_);
    if (!startingUp_) return;
    startingUp_ = false;
    if (target.empty()) target = std::move(startupNavigation_);
    startupNavigation_.clear();
  }
  if (!target.empty()) browser_.NavigateTo(target);
}

void TMainData::DayExpired() {
  browser_.NavigateTo(BaseURL() + "navigate?command=dayexpired" + "&junk=" + MakeCacheBuster());
}


// ---- small operations ----

void TMainData::SetErrorText(const std::string& text) {
  std::lock_guard<std::mutex> g(textMu_);
  errorText_ = text;
}

std::string TMainData::ErrorText() const {
  std::lock_guard<std::mutex> g(textMu_);
  return errorText_;
}

void TMainData::SetCandidateImage(const std::string& path) {
  std::lock_guard<std::mutex> g(textMu_);
  candidateImage_ = path;
}

std::string TMainData::CandidateImage() const {
  std::lock_guard<std::mutex> g(textMu_);
  return candidateImage_;
}

void TMainData::SetSchedulingId(const std::string& id) {
  std::lock_guard<std::mutex> g(textMu_);
  schedulingId_ = id;
}

std::string TMainData::SchedulingId() const {
  std::lock_guard<std::mutex> g(textMu_);
  return schedulingId_;
}

std::string TMainData::BaseURL() const {
  std::lock_guard<std::mutex> g(textMu_);
  return baseURL_;
}

std::string TMainData::MakeCacheBuster() const { return zul::MakeCacheBuster(*parts_.clock); }

void TMainData::AddProcess(int pidfd) { processes_.AddProcess(pidfd); }

bool TMainData::RemoveProcess(int pidfd) { return processes_.RemoveProcess(pidfd); }

void TMainData::TerminateProcesses() { processes_.TerminateAll(); }

void TMainData::EndPrograms() {
  // Every group first: a listed program killed alone would be reaped by its worker, and the
  // programs it started in its group would be lost to the group kill.
  ChildProcess::EndAll();
  TerminateProcesses();
}

void TMainData::AddTiming(const std::string& label, double milliseconds) {
  if (parts_.debugWindow) parts_.debugWindow->AddTiming(label, milliseconds);
}

void TMainData::ReportContentError(const std::string& text) {
  SetErrorText(text);
  std::fprintf(stderr, "ZUL: %s\n", LogText(text).c_str());
  if (GetExam()) NavigateTo(BaseURL() + "error");
}

void TMainData::HaltOnErrorPage(const std::string& reason) {
  std::fprintf(stderr, "ZUL: the error page cannot be read, the program ends: %s\n", LogText(reason).c_str());
  Halt(kExitNoErrorPage);
}

// ---- desktop lock and the ends of the process ----

void TMainData::LockDesktop() { zul::LockDesktop(lock_, options_.runMode == RunMode::Orientation); }

void TMainData::RestoreDesktopAtEnd() {
  if (!content_.LocalFiles()) lock_.RestoreAll();
}

void TMainData::Halt(int exitCode) {
  EndPrograms();
  lock_.RestoreAll();
  std::fflush(nullptr);
  if (parts_.exitProcess) parts_.exitProcess(exitCode);
  std::_Exit(exitCode);
}

void TMainData::OrientationHalt() {
  lock_.DisableKey(115, 1);
  // The halt ends the listed programs, after every program's group: ended alone first, a listed
  // program would be reaped by its worker before its group was signalled.
  Halt(kExitNormal);
}

// ---- the command server ----

void TMainData::IdHTTPServer1CommandGet(const HttpRequest& request, HttpAnswer& answer) {
  // The start page's guard counts what the browser asks; "/play" comes from the playback client.
  if (request.path != "/play") ++requestsReceived_;
  const std::string& path = request.path;
  if (path == "/error" || path == "//error") {
    std::string text = request.Param("text");
    if (!text.empty()) SetErrorText(text);
    answer.SetText(GetErrorPage(ErrorText(), true));
    return;
  }
  if (path == "/search") {
    std::string search;
    for (char c : request.Param("string"))
      if (c != '"' && c != '<' && c != '>') search += c;
    const std::string startChar = request.Param("startChar");
    if (IExam* exam = GetExam()) {
      IOutcomeRecords& records = exam->Records();
      records.Write(LabValsSearchRecord(search, startChar, records.PositionAttributes()));
    }
    int64_t start = startChar.empty() ? 0 : ParseIntegerValue(startChar, "startChar");
    answer.SetText(SearchLabValues(search, start), "text/xml");
    answer.contentEncoding = "UTF-8";
    return;
  }
  if (path == "/image" && request.Param("type") == "candidate") {
    ServeCandidateImage(answer);
    return;
  }
  // The dispatchers need the exam: before it is built, or after a failed build, these requests
  // are not handled and end as a missing local file (500).
  IExam* exam = GetExam();
  if (path == "/play") {
    if (options_.runMode != RunMode::Playback) {
      answer.SetText(GetErrorPage("Invalid request", true));
      return;
    }
    if (exam && parts_.playback && parts_.playback->HandlePlay(request, answer)) return;
  } else if (path == "/navigate") {
    if (exam) {
      const auto start = std::chrono::steady_clock::now();
      bool handled = commandHandler_->HandleNavigate(request, answer);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      AddTiming("NavigateCommand:", took.count());
      // A failed dispatch has its failure answer: the error page, status 500.
      if (handled || answer.status >= 400) return;
    }
  } else if (path == "/status") {
    if (exam && (commandHandler_->HandleStatus(request, answer) || answer.status >= 400)) return;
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

std::string TMainData::GetErrorPage(const std::string& message, bool stopTimers) {
  ContentStream page;
  try {
    page = content_.GetResource(kErrorPageName);
  } catch (const std::exception& e) {
    HaltOnErrorPage(e.what());
  }
  if (!page) HaltOnErrorPage(std::string(kErrorPageName) + " is missing");
  std::string text = *page;
  // Every error has its reason: the page's or the driver's own words, never an empty one.
  const std::string reason = message.empty() ? std::string(kNoReasonGiven) : message;
  ReplaceAll(text, "$ERROR$", HtmlEscape(reason), false);
  std::fprintf(stderr, "ZUL: error page: %s\n", LogText(reason).c_str());
  if (IExam* exam = GetExam()) {
    IOutcomeRecords& records = exam->Records();
    records.Write(ErrorRecord(records.PositionAttributes(), reason));
  }
  if (stopTimers && parts_.timers) parts_.timers->StopExamTimers();
  return text;
}

std::string TMainData::SearchLabValues(const std::string& search, int64_t startPosition) {
  ContentStream page = content_.GetResource("html/LabValues.html");
  return MarkLabValueHits(page ? *page : std::string(), search, startPosition);
}

std::string MarkLabValueHits(const std::string& text, const std::string& search, int64_t startPosition) {
  const std::string upper = UpperAscii(text), pattern = UpperAscii(search);
  if (text.empty() || pattern.empty()) return text;

  // Hits are found from the end toward the start, each ending before the previous one begins
  // (positions from 1), down to the start position.
  std::vector<size_t> found;  // 0-based starts, last hit first
  size_t end = upper.size();  // the next hit must end at or before this position
  while (end >= pattern.size()) {
    size_t at = upper.rfind(pattern, end - pattern.size());
    if (at == std::string::npos || static_cast<int64_t>(at) + 1 <= startPosition) break;
    found.push_back(at);
    if (at == 0) break;  // nothing can end before the first position
    end = at;
  }
  // A hit counts when it lies in text: the last "<" before it comes before the last ">" up to its
  // first character. One sweep from the start keeps both.
  std::vector<size_t> hits;
  int64_t lastLt = 0, lastGt = 0;  // 1-based positions, 0 for none
  size_t scanned = 0;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const size_t at = *it;
    for (; scanned < at; ++scanned) {
      if (upper[scanned] == '<') lastLt = static_cast<int64_t>(scanned) + 1;
      if (upper[scanned] == '>') lastGt = static_cast<int64_t>(scanned) + 1;
    }
    const int64_t gt = upper[at] == '>' ? static_cast<int64_t>(at) + 1 : lastGt;
    if (lastLt < gt) hits.push_back(at);
  }

  static const std::string kOpen = "<span class=\"searchresult\">", kClose = "</span>";
  std::string out;
  out.reserve(text.size() + hits.size() * (kOpen.size() + kClose.size()));
  size_t from = 0;
  for (size_t at : hits) {
    out.append(text, from, at - from).append(kOpen).append(text, at, pattern.size()).append(kClose);
    from = at + pattern.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

void TMainData::ServeCandidateImage(HttpAnswer& answer) {
  const std::string file = CandidateImage();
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
  answer.stream = content_.GetResource(".\\images\\SampleImage.gif");
  answer.contentType = "image/gif";
}

void TMainData::ServeResource(const std::string& path, HttpAnswer& answer) {
  const std::string name = path.size() > 10 ? path.substr(10) : std::string();
  auto normal = NormaliseRelativeName(name);
  if (!normal) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  if (UpperAscii(name).find("GDX") != std::string::npos) {
    answer.contentType = "application/octet-stream";
    answer.cacheControl = "private";
    answer.stream = content_.GetXml(*normal);
    return;
  }
  ContentStream stream = content_.GetXml(*normal);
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

void TMainData::ServeDriverResource(const std::string& path, HttpAnswer& answer) {
  const std::string name = path.size() > 17 ? path.substr(17) : std::string();
  auto normal = NormaliseRelativeName(name);
  if (!normal) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  ContentStream stream = content_.GetResource(*normal);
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

void TMainData::ServeLocalFile(const std::string& path, HttpAnswer& answer) {
  // "." + path, below the program directory, which is the current directory.
  const std::string name = !path.empty() && path[0] == '/' ? path.substr(1) : "." + path;
  ResolvedPath r = ResolveBelow(AppPath(), name);
  if (r.status == ResolvedPath::Refused) {
    answer.SetText(MissingResourcePage(path));
    return;
  }
  std::optional<std::string> bytes;
  if (r.status == ResolvedPath::Ok && !HiddenPart(name) && !HiddenPart(RealPathBelow(AppPath(), r.path)))
    bytes = ReadPublicFile(r.path, {parts_.settingsFile, Settings::Locate(), AppPath() + "zul.conf", kSystemSettings});
  // A file kept back is answered as a missing one: the answer tells nothing of its existence.
  if (!bytes) throw std::runtime_error("Cannot open file \"." + path + "\": no such file");
  answer.SetText(std::move(*bytes), "text/html");
}

}  // namespace zul
