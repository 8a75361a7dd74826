/*
 * Implements the exam session: the loopback-URL and Flash-version checks, construction and start,
 * the settings copy, the current day, block and item, item look-up, the screen and process checks,
 * the position attributes that outcome records carry, and the timer expiry handlers. Start creates
 * the timers, marks the exam locked, opens the log and fetches the candidate data, and leaves no
 * day current until a day is started. Day, block and item state is read under the exam lock, while
 * the screen values have their own mutex. The destructor frees the applications first, then
 * detaches the exam from the timer manager, then drops the exit timer and closes the log.
 */
#include "Exam.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "AppClass.h"
#include "ExamError.h"
#include "LogRecords.h"
#include "SafePath.h"
#include "SurveyLaunch.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// A process may end between the open of its /proc files and their read, which then fails.
bool ReadSmallFile(const std::string& path, std::string& out) {
  // When the read fails, out keeps whatever it held; IsZoomTextRunning passes empty strings, so a
  // vanished process simply matches nothing.
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// A Flash version part as a number; a part that is not a number counts as 0.
int VersionPart(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Overflow and trailing text both give 0: "12" becomes 12 and "12b" becomes 0, while strtol's
  // skipping of leading blanks lets " 12" through as 12.
  if (errno != 0 || *end != '\0') return 0;
  return static_cast<int>(v);
}

}  // namespace

// ---- free helpers ----------------------------------------------------------------------------

bool IsLoopbackHttpUrl(std::string_view url) {
  // Any byte that is a blank, a control character, DEL or non-ASCII fails the whole URL before it
  // is parsed.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127) return false;
  constexpr std::string_view scheme = "http://";
  if (url.size() <= scheme.size() || UpperInLocale(url.substr(0, scheme.size())) != "HTTP://")
    return false;
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user part or a backslash anywhere in the authority fails outright, whatever the host is.
  if (authority.find('@') != std::string_view::npos || authority.find('\\') != std::string_view::npos)
    return false;
  std::string_view host = authority;
  // The last colon splits off the port: "localhost:80" gives host "localhost" and port "80".
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    host = authority.substr(0, colon);
    // The port must be 1 to 5 digits with a value of 1..65535, so "localhost:", ":0" and ":99999"
    // all fail.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    long p = std::strtol(std::string(port).c_str(), nullptr, 10);
    if (p < 1 || p > 65535) return false;
  }
  if (UpperInLocale(host) == "LOCALHOST") return true;
  in_addr addr{};
  // Strict dotted quad only: no shortened or octal forms.
  if (inet_pton(AF_INET, std::string(host).c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool FlashVersionMeets(const std::string& version, int requiredMajor, int requiredMinor,
                       std::string& message) {
  // A required major of 0 switches the check off, whatever minor is required.
  if (requiredMajor == 0) return true;
  std::vector<std::string> parts = ParseCommaText(version);
  std::string majorText = "0", minorText = "0";
  // Major comes from the second part only when there are at least three parts, and minor from the
  // third only when there are at least five; otherwise each stays "0".
  if (parts.size() > 2) majorText = parts[1];
  if (parts.size() > 4) minorText = parts[2];
  int major = VersionPart(majorText), minor = VersionPart(minorText);
  // The comparison is by major first, then minor: with 9.0 required, 8.5 fails, 9.0 passes and
  // 10.0 passes.
  if (major < requiredMajor || (major == requiredMajor && minor < requiredMinor)) {
    message = "The flash environment does not meet the necessary requirements.\r\n" +
              std::to_string(major) + "." + std::to_string(minor) + " detected. \r\n" +
              std::to_string(requiredMajor) + "." + std::to_string(requiredMinor) + " required.";
    return false;
  }
  return true;
}

// ---- construction, start ---------------------------------------------------------------------

TExam::TExam(TTimerManager& timers, IClock& clock)
    : timers_(timers),
      clock_(clock),
      apps_(std::make_unique<TExamApps>(*this)),
      survey_(std::make_unique<TSurveyLaunch>(*this, clock.WallTime())) {}

TExam::~TExam() {
  apps_.reset();  // ends programs still running and joins their workers, which report to us
  if (timers_.Exam() == this) timers_.SetExam(nullptr);  // no expiry reaches a freed session
  // The exit timer's expiry lambda captures this, so the timer goes before the log closes.
  exitTimer_.reset();
  logger_.Close();
}

void TExam::OpenLog(const std::string& logPath) {
  logger_.SetLock(&lock_);
  // The path given first is kept, so a later OpenLog or Start with another path does not change
  // the file name.
  if (!logger_.IsOpen() && logger_.FileName().empty()) logger_.SetFileName(logPath);
  logger_.Open();
}

void TExam::Start(const std::string& examId, const std::string& authCode, const std::string& logPath) {
  CreateTimers();
  locked_ = true;
  examId_ = examId;
  examInfo_.CIN = authCode;
  OpenLog(logPath);
  // Bounded by the callbacks' time-outs; never under the exam lock.
  Launcher().FetchCandidateInfo(examInfo_, candidateImageFile_);
  // With index -1, CurrentDay is null and Place gives nullopt until a day is started.
  dayIndex_ = -1;
}

void TExam::CreateTimers() {
  timers_.CreateTimers();
  timers_.SetExam(this);
  // The exit timer is built only once; a repeated call registers the exam with the timer manager
  // again but keeps the existing exit timer and its settings.
  if (exitTimer_) return;
  exitTimer_ = std::make_unique<TCountDownTimer>(clock_);
  exitTimer_->SetEnabled(false);
  exitTimer_->SetRemaining(0);
  exitTimer_->SetInterval(kExitInterval);
  // The countdown is the exit seconds in ms: 5 s gives 5000. The clamp in Configure keeps
  // kMaxExitSeconds * 1000 = 2147483000 inside uint32, and the timer starts disabled.
  exitTimer_->SetResetValue(static_cast<uint32_t>(exitSeconds_) * 1000u);
  exitTimer_->SetRemaining(static_cast<uint32_t>(exitSeconds_) * 1000u);
  exitTimer_->SetOnExpire([this](TCountDownTimer&) { ExitTimerExpired(); });
}

void TExam::ExitTimerExpired() {
  // The timer is switched off before the terminate handler runs; without a handler it just stays
  // off.
  exitTimer_->SetEnabled(false);
  if (onTerminate_) onTerminate_();
}

void TExam::AddDay(std::unique_ptr<TExamDay> day) { days_.Add(std::move(day)); }

void TExam::SetLauncherCallbacks(ILauncherCallbacks* callbacks) {
  // A null pointer restores the do-nothing launcher, so callbacks_ is never null.
  callbacks_ = callbacks ? callbacks : &noLauncher_;
}

void TExam::SetOnLogFailure(std::function<void(const std::string&)> handler) {
  logger_.SetOnFailure(std::move(handler));
}

void TExam::SetScreenInfo(const ScreenInfo& info) {
  // The window's thread sets these values under their own mutex, not under the exam lock.
  std::lock_guard<std::mutex> hold(screenMutex_);
  screen_ = info;
}

ScreenInfo TExam::Screen() {
  std::lock_guard<std::mutex> hold(screenMutex_);
  return screen_;
}

// ---- configuration and queries -----------------------------------------------------------------

void TExam::Configure(const TExamSettings& s) {
  // Settings returns the same fields, so ReconfigureForTest round-trips and untouched fields keep
  // their values, with exitSeconds clamped again on the way back.
  logPath_ = s.logPath;
  runMode_ = s.runMode;
  expectedDay_ = s.expectedDay;
  scoring_ = s.scoring;
  margins_ = s.margins;
  allowBreaks_ = s.allowBreaks;
  // Clamped, so the exit timer's milliseconds never wrap.
  exitSeconds_ = static_cast<int32_t>(std::clamp<int64_t>(s.exitSeconds, 0, kMaxExitSeconds));
  sameDayRestart_ = s.sameDayRestart;
  flashMajorVer_ = s.flashMajorVer;
  flashMinorVer_ = s.flashMinorVer;
  featureBits_ = s.featureBits;
  reportNegativeBreak_ = s.reportNegativeBreak;
  envHres_ = s.envHres;
  envVres_ = s.envVres;
  envColors_ = s.envColors;
}

TExamSettings TExam::Settings() const {
  TExamSettings s;
  s.logPath = logPath_;
  s.runMode = runMode_;
  s.expectedDay = expectedDay_;
  s.scoring = scoring_;
  s.margins = margins_;
  s.allowBreaks = allowBreaks_;
  s.exitSeconds = exitSeconds_;
  s.sameDayRestart = sameDayRestart_;
  s.flashMajorVer = flashMajorVer_;
  s.flashMinorVer = flashMinorVer_;
  s.featureBits = featureBits_;
  s.reportNegativeBreak = reportNegativeBreak_;
  s.envHres = envHres_;
  s.envVres = envVres_;
  s.envColors = envColors_;
  return s;
}

void TExam::ReconfigureForTest(const std::function<void(TExamSettings&)>& change) {
  TExamSettings s = Settings();
  change(s);
  Configure(s);
}

void TExam::ToggleQualityControl() {
  // Only quality control toggles back to normal; from orientation or playback the first toggle
  // goes to quality control.
  runMode_ = runMode_ == kRunQualityControl ? kRunNormal : kRunQualityControl;
}

void TExam::SetIdleSeconds(uint32_t seconds) {
  ExamGuard hold(lock_);
  timers_.SetIdleResetValue(seconds);
}

void TExam::SetExamURL(std::string url) {
  ExamGuard hold(lock_);
  examUrl_ = std::move(url);
}

std::string TExam::ExamURL() {
  ExamGuard hold(lock_);
  return examUrl_;
}

// An empty CIN unlocks the exam instead of locking it.
void TExam::RequireAuthentication() { locked_ = !examInfo_.CIN.empty(); }

std::string TExam::FeatureText(int bitIndex) const {
  // An index outside 0..15 reads as unset rather than shifting past the mask.
  bool set = bitIndex >= 0 && bitIndex < 16 && (featureBits_ & (1u << bitIndex)) != 0;
  return BoolText(set);
}

TExamDay* TExam::CurrentDay() {
  int32_t i = dayIndex_;
  // dayIndex_ is loaded once, so the range test and the access both see the same value.
  return i >= 0 && i < days_.Count() ? &days_.Items(i) : nullptr;
}

TExamBlock* TExam::CurrentBlock() {
  TExamDay* day = CurrentDay();
  return day ? day->CurrentBlock() : nullptr;
}

TBasicItem* TExam::CurrentItem() {
  TExamBlock* block = CurrentBlock();
  // An item index of -1, or one at ItemCount (past the last item), gives null rather than reaching
  // CurrentItem.
  if (!block || block->currentItem() < 0 || block->currentItem() >= block->ItemCount()) return nullptr;
  return block->CurrentItem();
}

bool TExam::IsBlockOpen() {
  TExamBlock* block = CurrentBlock();
  return block && block->open();
}

bool TExam::IsDayEnded() {
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  // This is true before the first day as well, when no day is current.
  return !day || day->ended() || !endPage_.empty();
}

// ---- item look-up ------------------------------------------------------------------------

TBasicItem* TExam::FindItem(std::string_view value, TExamBlock* block) {
  if (!block) return nullptr;
  for (int i = 0; i < block->ItemCount(); ++i) {
    TBasicItem& item = block->ItemList().Items(i);
    // The first item in list order whose id or medley id matches wins.
    if (item.id() == value || item.medleyId() == value) return &item;
  }
  return nullptr;
}

TBasicItem* TExam::FindItemPage(std::string_view value, std::string_view compId) {
  return FindItemPageInBlock(value, compId, nullptr);
}

TBasicItem* TExam::FindItemPageInBlock(std::string_view value, std::string_view compId,
                                       TExamBlock* block) {
  TBasicItem* item = nullptr;
  // With no block given, the current block is searched, and the current item wins when its id
  // matches; its medley id is not tried in this shortcut.
  if (!block) {
    block = CurrentBlock();
    TBasicItem* current = CurrentItem();
    if (current && current->id() == value) item = current;
  }
  if (!item) item = FindItem(value, block);
  // A matching refid moves the item's page index as a side effect; no match leaves the page index
  // as it was.
  if (item && !compId.empty()) {
    const TPageBlockList& pages = item->pageBlocks();
    for (int i = 0; i < pages.Count(); ++i) {
      if (pages.Items(i).refid() == compId) {
        item->SetPageIndex(i);
        break;
      }
    }
  }
  return item;
}

// ---- environment -----------------------------------------------------------------------------

bool TExam::CheckEnvironment(std::string& message) {
  ScreenInfo screen;
  {
    std::lock_guard<std::mutex> hold(screenMutex_);
    screen = screen_;
  }
  int height = screen.height;
  // The default CenterID "?" and "Desktop" remove the height test by raising the height to the int
  // maximum.
  if (examInfo_.CenterID == "?" || examInfo_.CenterID == "Desktop") height = 2147483647;
  bool ok = true;
  // A required value of 0 never fails, because screen values are compared with '>'.
  if (envHres_ > screen.width || envVres_ > height || envColors_ > screen.depth) {
    message = "The desktop environment does not meet the necessary requirements.hres: " +
              std::to_string(screen.width) + " vres: " + std::to_string(height) +
              " colors: " + std::to_string(screen.depth);
    ok = false;
  }
  std::string flashMessage;
  // When both checks fail, the Flash text replaces the screen text in message.
  if (!CheckFlashVersion(flashMessage)) {
    message = flashMessage;
    ok = false;
  }
  return ok;
}

bool TExam::CheckFlashVersion(std::string& message) {
  return FlashVersionMeets(GetFlashVersion(), flashMajorVer_, flashMinorVer_, message);
}

bool TExam::IsZoomTextRunning() const {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    // Only all-digit entries of /proc, which are process ids, are examined.
    if (!std::all_of(name, name + std::char_traits<char>::length(name),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string base = std::string("/proc/") + name;
    std::string comm, cmdline;
    ReadSmallFile(base + "/comm", comm);
    if (ReadSmallFile(base + "/cmdline", cmdline)) {
      cmdline = cmdline.substr(0, cmdline.find('\0'));  // argv[0]
      size_t sep = cmdline.find_last_of("/\\");
      // Only the file name of argv[0] is kept, so "/opt/app/zt.exe" becomes "zt.exe" and matches
      // once upper-cased.
      if (sep != std::string::npos) cmdline.erase(0, sep + 1);
    }
    if (UpperInLocale(comm).find("ZT.EXE") != std::string::npos ||
        UpperInLocale(cmdline).find("ZT.EXE") != std::string::npos) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// ---- outcome log -------------------------------------------------------------------------

std::string TExam::GetPlaceAttributes() {
  ExamGuard hold(lock_);
  std::optional<RecordPlace> place = Place();
  return place ? PlaceAttributes(*place) : std::string();
}

std::optional<RecordPlace> TExam::Place() {
  TExamDay* day = CurrentDay();
  if (!day) return std::nullopt;
  RecordPlace place;
  place.dayIndex = dayIndex_.load();
  TExamBlock* block = day->CurrentBlock();
  // The block, item and page are given only while the block is open; otherwise the place has just
  // the day and the time stamp.
  if (block && block->open()) {
    // The page index goes with the item index wherever the candidate is: past the last item (the
    // block-end page) there is no page, and the index is 0.
    TBasicItem* item = CurrentItem();
    place.block = RecordPlace::Block{day->currentBlock(), block->currentItem(), item ? item->subItemIndex() : 0};
    if (item) {
      int page = item->subItemIndex();
      const TPageBlockList& pages = item->pageBlocks();
      // A page index out of range gives an empty refid rather than failing.
      std::string refid = page >= 0 && page < pages.Count() ? pages.Items(page).refid() : "";
      place.item = RecordPlace::Item{item->id(), refid, item->DisplayIndex()};
    }
  }
  place.timeStamp = GetTimeStamp();
  return place;
}

std::string TExam::GetPositionAttributes() {
  // Read under the exam lock: another thread may be ending the block and freeing its items.
  ExamGuard hold(lock_);
  std::optional<RecordPlace> place = Place();
  if (!place) return {};
  RecordTimes times;
  bool blockOpen = IsBlockOpen();
  // The application run and the block's remaining time are given only while their timers are
  // enabled and the block is open; the day and break times are always given.
  if (blockOpen && timers_.IsAppDurEnabled())
    times.appRun = RecordTimes::AppRun{timers_.AppDurElapsed(), timers_.BlockTimeRemaining()};
  if (blockOpen && timers_.IsBlockEnabled()) times.blockTimeRemaining = timers_.BlockTimeRemaining();
  times.dayTimeRemaining = timers_.DayTimeRemaining();
  times.breakTimeElapsed = timers_.BreakElapsed();
  times.breakTimeRemaining = timers_.GetBreakTimeRemaining();
  times.timerFreq = timers_.CounterFrequency();
  return PositionAttributes(*place, times);
}

std::string TExam::GetTimeStamp() { return zul::GetTimeStamp(clock_); }

std::string TExam::GetDateText() { return zul::GetDateText(clock_); }

bool TExam::LogError(std::string_view message) {
  return LogRecord("<ERROR" + GetPositionAttributes() + ">" + Cdata(message) + "</ERROR>");
}

void TExam::RequireLogging() const {
  // Once the logger has failed, every guarded state change is refused until the process ends.
  if (logger_.Failed()) throw ExamError(TFileLogger::kFailedText);
}

// ---- the timer manager's view and the expiry handlers -----------------------------------

ITimedExam::DayTiming TExam::CurrentDayTiming() {
  // Without a current day, exists stays false and the other fields keep their defaults.
  DayTiming t;
  if (TExamDay* day = CurrentDay()) {
    t.exists = true;
    t.isTimed = day->isTimed();
    t.time = day->time();
    t.blocksTime = day->blocksTime();
    t.totalTime = day->totalTime();
  }
  return t;
}

ITimedExam::BlockTiming TExam::CurrentBlockTiming() {
  BlockTiming t;
  if (TExamBlock* block = CurrentBlock()) {
    t.exists = true;
    t.timed = block->timed();
    t.time = block->time();
    t.definedTime = block->definedTime();
  }
  return t;
}

// The handlers run on the main thread; the timer manager holds the exam lock around each, so the
// records they write re-enter it.
void TExam::DayTimeExpired() {
  // The day timer is switched off before the log test, so a failed log cannot make it expire
  // again; the block timer is then left as it was.
  timers_.EnableDayTimer(false);
  if (logger_.Failed()) return;  // nothing changes that the log cannot record
  timers_.EnableBlockTimer(false);
  LogRecord(DayTimeExpiredRecord(GetPositionAttributes()));
  // The day-expired handler runs after the record is written, still under the exam lock.
  if (onDayExpired_) onDayExpired_(*this);
}

void TExam::BlockTimeExpired() {
  timers_.EnableBlockTimer(false);
  if (logger_.Failed()) return;
  timers_.EnableBreakTimer(true);  // the time after a block's expiry counts as break time
  LogRecord(BlockTimeExpiredRecord(GetPositionAttributes()));
}

void TExam::IdleTimerExpired() {
  timers_.EnableIdleTimer(false);
  if (logger_.Failed()) return;
  locked_ = true;  // also without a CIN
  LogRecord(IdleTimerExpiredRecord(GetPositionAttributes()));
}

// Nothing is recorded for an application timer's expiry; the timer is only switched off.
void TExam::AppTimeExpired() { timers_.EnableAppTimer(false); }

void TExam::StartBreakTimerExpired() {
  // Nothing but the exam lock, which the manager already took: the timer status reports that a
  // break is needed.
}

}  // namespace zul
