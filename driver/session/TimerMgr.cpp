/*
 * Keeps the exam's seven timers, made stopped in the constructor, and switches them through
 * EnableTimer, which takes new clock readings and honours the no-timers switch. Countdown expiries
 * go through Route to the exam set with SetExam, under the exam lock. The break time left is
 * worked out from the BREAK limit and, on days with no time beyond their blocks, from the DAY and
 * BLOCK timers. Playback reloads values from a record's root attributes with libxml2. The report
 * methods append XML status lines built from the timers and the exam's day and block timing.
 * CreateTimerManager makes the single instance, held in a global here.
 */
#include "TimerMgr.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "ParamCheck.h"
#include "XmlText.h"

namespace zul {
namespace {

// Set once by CreateTimerManager and never reset, so the manager lasts until static destruction at
// process exit.
std::unique_ptr<TTimerManager> g_manager;

std::string Num(int64_t v) { return std::to_string(v); }

// An elapsed time computed from unsigned values, kept from wrapping below zero.
int64_t NotBelowZero(int64_t v) { return v < 0 ? 0 : v; }

// A recorded value for an unsigned timer field: below 0 counts as 0, rather than wrapping to
// weeks; above the field's range counts as its largest value.
uint32_t TimerValue(int64_t v) {
  // Example: -5 gives 0; 5000000000 gives 4294967295.
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

// Example: Element("    ", "BlockTime", "60000") gives "    <BlockTime>60000</BlockTime>". text is
// not escaped, so callers escape any free text (as DayTimerReport does with XmlText).
std::string Element(const char* indent, const char* name, const std::string& text) {
  return std::string(indent) + "<" + name + ">" + text + "</" + name + ">";
}

bool ReadInt(xmlNodePtr node, const char* name, int64_t& out) {
  // The attribute text is freed on both paths. false, leaving out unchanged, when the attribute is
  // missing or is not a whole number in the 64-bit range.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return false;
  std::optional<int64_t> v = ParseWholeNumber(reinterpret_cast<const char*>(value), INT64_MIN, INT64_MAX);
  xmlFree(value);
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

// The counter frequency is read once here and used for every CounterSpanMs afterwards.
TTimerManager::TTimerManager(IClock& clock, GMainContext* context)
    : clock_(clock), context_(context), frequency_(clock.CounterFrequency()) {
  // The timers exist, stopped, from the start, so that no reader ever meets a missing timer.
  CreateTimers();
}

TTimerManager::~TTimerManager() {
  // Guards the dereferences of the timers below.
  if (!TimersCreated()) return;
  EnableTimer(*day_, false);
  EnableTimer(*idle_, false);
  EnableTimer(*block_, false);
  EnableTimer(*break_, false);
}

void TTimerManager::SetExam(ITimedExam* exam) { exam_ = exam; }

std::unique_ptr<TCountDownTimer> TTimerManager::NewCountDown(const char* name,
                                                             void (ITimedExam::*handler)()) {
  auto timer = std::make_unique<TCountDownTimer>(clock_, context_);
  timer->SetEnabled(false);
  timer->SetName(name);
  timer->SetInterval(kTimerInterval);
  // The expiry calls back into this manager. The timers are owned by it and are destroyed with it.
  timer->SetOnExpire([this, handler](TCountDownTimer&) { Route(handler); });
  return timer;
}

std::unique_ptr<TCountUpTimer> TTimerManager::NewCountUp(const char* name) {
  auto timer = std::make_unique<TCountUpTimer>(clock_, context_);
  timer->SetEnabled(false);
  timer->SetName(name);
  timer->SetInterval(kTimerInterval);
  return timer;
}

void TTimerManager::CreateTimers() {
  // day_ is assigned last, after all six other timers exist, so TimersCreated (which tests day_)
  // turns true only once all seven are in place, and a second call does nothing.
  if (TimersCreated()) return;
  // Creation order as the exam relies on; the fields are assigned before any timer can tick.
  auto day = NewCountDown("DAY", &ITimedExam::DayTimeExpired);
  block_ = NewCountDown("BLOCK", &ITimedExam::BlockTimeExpired);
  idle_ = NewCountDown("IDLE", &ITimedExam::IdleTimerExpired);
  app_ = NewCountDown("APP", &ITimedExam::AppTimeExpired);
  appDur_ = NewCountUp("APPDUR");
  break_ = NewCountUp("BREAK");
  startBreak_ = NewCountDown("STARTBREAK", &ITimedExam::StartBreakTimerExpired);
  // STARTBREAK starts with a full 30000 ms window, both as its value on reset and as its current
  // time left.
  startBreak_->SetResetValue(kStartBreakWindow);
  startBreak_->SetRemaining(kStartBreakWindow);
  day_ = std::move(day);
}

void TTimerManager::Route(void (ITimedExam::*handler)()) {
  // Read once, so a concurrent SetExam cannot change the exam between the test and the call. With
  // no exam set, the expiry is dropped.
  ITimedExam* exam = exam_;
  if (!exam) return;
  // The expiry changes exam state on the main thread: hold the exam lock, as every other state
  // change does. The timer's own lock is already released here.
  ExamGuard hold(exam->Lock());
  (exam->*handler)();
}

void TTimerManager::EnableTimer(TExamTimer& timer, bool start, bool obeyNoTimers) {
  // The next tick measures from now, also for a timer that already runs.
  int64_t counter = clock_.PerformanceCounter();
  uint32_t tick = clock_.TickCount();
  // The readings move even when stopping. Only a start is held back by the no-timers switch: with
  // noTimers_ set, start true and obeyNoTimers true, the timer is left stopped.
  // StartAppTimerAnyway passes obeyNoTimers false, so its start goes through.
  timer.SetReference(counter, tick);
  timer.SetEnabled(start && !(obeyNoTimers && noTimers_));
}

void TTimerManager::StartAppTimerAnyway(bool start) { EnableTimer(*app_, start, false); }

void TTimerManager::StopExamTimers() {
  EnableTimer(*break_, false);
  EnableTimer(*block_, false);
  EnableTimer(*day_, false);
}

void TTimerManager::SetIdleTimeout(uint32_t seconds) {
  // Example: 4000000 seconds is stored as 2147483.
  idleTimeout_ = std::min(seconds, kMaxSeconds);
}

void TTimerManager::SetIdleResetValue(uint32_t seconds) {
  // At most 2147483 * 1000 = 2147483000 ms, which fits both uint32 and int32. The timer is reset
  // after the value is set.
  idle_->SetResetValue(std::min(seconds, kMaxSeconds) * 1000u);
  idle_->Reset();
}

int64_t TTimerManager::ReadPerformanceCounter() { return clock_.PerformanceCounter(); }

float TTimerManager::CounterSpanMs(int64_t a, int64_t b) const {
  return zul::CounterSpanMs(a, b, frequency_);
}

int32_t TTimerManager::GetBreakTimeRemaining() {
  ITimedExam* exam = exam_;
  if (exam && !exam->AllowBreaks()) return 0;
  if (noTimers_ && exam && exam->RunMode() == 3) return playbackBreakRemaining_;
  // Widened to 64 bits so elapsed time past the limit gives a negative value instead of wrapping.
  int64_t remaining = int64_t(break_->Limit()) - int64_t(break_->Elapsed());
  // With no exam, the default timing has exists false, so the day cap below is skipped.
  ITimedExam::DayTiming day = exam ? exam->CurrentDayTiming() : ITimedExam::DayTiming{};
  if (day.exists && day.time == day.blocksTime) {
    // A day with no time beyond its blocks: a break may not eat into what the later blocks need.
    int64_t need = laterBlocksTime_;
    if (block_->Enabled()) need += block_->Remaining();
    // Example: limit 600000 and elapsed 100000 give 500000. With later blocks needing 1200000, a
    // running block with 300000 left and 1800000 left on the day, the spare time is 300000, so
    // 300000 is returned.
    int64_t spare = int64_t(day_->Remaining()) - need;
    if (spare < remaining) remaining = spare;
  }
  // A negative result is reported as 0 unless the exam asks for negative break time.
  if (remaining < 0 && !(exam && exam->ReportNegativeBreak())) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(remaining, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

void TTimerManager::ReloadFromRecord(const std::string& record) {
  // Only in no-timers mode. The record is parsed without network access and without error output.
  // An unparsable record changes nothing, and each missing attribute leaves its value as it was.
  if (!noTimers_) return;
  xmlDocPtr doc = xmlReadMemory(record.data(), static_cast<int>(record.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
    int64_t v;
    if (ReadInt(root, "dayTimeRemaining", v)) day_->SetRemaining(TimerValue(v));
    if (ReadInt(root, "blockTimeRemaining", v)) block_->SetRemaining(TimerValue(v));
    if (ReadInt(root, "breakTimeRemaining", v))
      playbackBreakRemaining_ = static_cast<int32_t>(
          std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (ReadInt(root, "breakTimeElapsed", v)) break_->SetElapsed(TimerValue(v));
  }
  xmlFreeDoc(doc);
  int32_t left = playbackBreakRemaining_;
  // The break limit is rebuilt from the elapsed time plus the break time left. Example: elapsed
  // 120000 and 480000 left give a limit of 600000; a negative time left gives a limit of 0.
  break_->SetLimit(left < 0 ? 0 : break_->Elapsed() + static_cast<uint32_t>(left));
}

void TTimerManager::DayTimerReport(std::vector<std::string>& lines) {
  ITimedExam::DayTiming day = exam_.load() ? exam_.load()->CurrentDayTiming() : ITimedExam::DayTiming{};
  std::string stamp = exam_.load() ? exam_.load()->GetTimeStamp() : std::string();
  uint32_t left = day_->Remaining();
  bool timed = day.exists && day.isTimed;
  // Reported expired only for a timed day with timers running and nothing left.
  bool expired = timed && !noTimers_ && left == 0;
  lines.push_back(std::string("  <DayTimer expired=\"") + BoolText(expired) + "\">");
  lines.push_back(Element("    ", "CurrentTime", XmlText(stamp)));
  if (timed) {
    // Seconds to ms in 64 bits. Example: 3600 gives 3600000; with 600000 left, the elapsed time is
    // 3000000, and it never goes below 0.
    int64_t total = int64_t(day.totalTime) * 1000;
    lines.push_back(Element("    ", "DayTotalTime", Num(total)));
    lines.push_back(Element("    ", "DayElapsedTime", Num(NotBelowZero(total - left))));
    lines.push_back(Element("    ", "DayTimeRemaining", Num(left)));
  } else {
    lines.push_back(Element("    ", "DayTotalTime", "untimed"));
    lines.push_back(Element("    ", "DayElapsedTime", "untimed"));
    lines.push_back(Element("    ", "DayTimeRemaining", "untimed"));
  }
  lines.push_back("  </DayTimer>");
}

void TTimerManager::DayWarningReport(std::vector<std::string>& lines) {
  uint32_t left = day_->Remaining();
  int64_t warning = dayWarning_;
  // The warning is in seconds and the time left in ms. Example: a warning of 300 gives 300000 >=
  // 250000 left, so the line carries 250000.
  if (warning > 0 && left > 0 && warning * 1000 >= left && !noTimers_)
    lines.push_back(Element("", "DayWarningState", Num(left)));
}

void TTimerManager::BlockTimerReport(std::vector<std::string>& lines) {
  ITimedExam::BlockTiming block = exam_.load() ? exam_.load()->CurrentBlockTiming() : ITimedExam::BlockTiming{};
  ITimedExam::DayTiming day = exam_.load() ? exam_.load()->CurrentDayTiming() : ITimedExam::DayTiming{};
  uint32_t left = block_->Remaining();
  uint32_t dayLeft = day_->Remaining();
  if (!(block.exists && block.timed)) {
    lines.push_back("  <BlockTimer expired=\"false\">");
    lines.push_back(Element("    ", "BlockTime", "untimed"));
    lines.push_back(Element("    ", "BlockElapsedTime", "untimed"));
    lines.push_back(Element("    ", "BlockTimeRemaining", "untimed"));
    lines.push_back("  </BlockTimer>");
    return;
  }
  bool expired = !noTimers_ && left == 0;
  lines.push_back(std::string("  <BlockTimer expired=\"") + BoolText(expired) + "\">");
  // Example: 900000 ms left on the block and 600000 on the day report the day's 600000 as the
  // block's time left, against block.time. The 300000 ms gap is over 3000 ms, so the adjusted tag
  // is added.
  if (day.exists && day.isTimed && dayLeft < left) {
    // The day ends first: report the block against the day's remaining time.
    int64_t time = int64_t(block.time) * 1000;
    lines.push_back(Element("    ", "BlockTime", Num(time)));
    lines.push_back(Element("    ", "BlockElapsedTime", Num(NotBelowZero(time - left))));
    lines.push_back(Element("    ", "BlockTimeRemaining", Num(dayLeft)));
    if (int64_t(left) - int64_t(dayLeft) > 3000) lines.push_back("    <AdjustedBlockTimeToDayTime/>");
  } else {
    // Otherwise the block is reported against its defined time and its own timer.
    int64_t time = int64_t(block.definedTime) * 1000;
    lines.push_back(Element("    ", "BlockTime", Num(time)));
    lines.push_back(Element("    ", "BlockElapsedTime", Num(NotBelowZero(time - left))));
    lines.push_back(Element("    ", "BlockTimeRemaining", Num(left)));
  }
  lines.push_back("  </BlockTimer>");
}

void TTimerManager::BlockWarningReport(std::vector<std::string>& lines) {
  ITimedExam::BlockTiming block = exam_.load() ? exam_.load()->CurrentBlockTiming() : ITimedExam::BlockTiming{};
  uint32_t left = block_->Remaining();
  int64_t warning = blockWarning_;
  if (block.exists && block.timed && warning < block.definedTime && warning_ > 0 && left > 0 &&
      warning * 1000 >= left && !noTimers_)
    lines.push_back(Element("", "BlockWarningState", Num(left)));
}

void TTimerManager::BreakTimerReport(std::vector<std::string>& lines) {
  // The automatic break countdown is shown only while STARTBREAK runs and BLOCK does not.
  // BreakNeeded marks a window that has run out.
  if (startBreak_->Enabled() && !block_->Enabled()) {
    uint32_t left = startBreak_->Remaining();
    if (left == 0) lines.push_back("  <BreakNeeded/>");
    lines.push_back("  <AutoBreakTimer value=\"" + Num(left) + "\"/>");
  }
  lines.push_back(std::string("  <BreakTimer active=\"") + BoolText(break_->Enabled()) + "\">");
  lines.push_back(Element("    ", "BreakTotalTime", Num(break_->Limit())));
  lines.push_back(Element("    ", "BreakElapsedTime", Num(break_->Elapsed())));
  lines.push_back(Element("    ", "BreakTimeRemaining", Num(GetBreakTimeRemaining())));
  lines.push_back("  </BreakTimer>");
}

void TTimerManager::IdleTimerReport(std::vector<std::string>& lines) {
  uint32_t left = idle_->Remaining();
  // Example: a timeout of 600 seconds and a warning of 60 give 540000 ms, so 500000 ms left sets
  // the warning. The element's text is the time left in whole seconds, cut, not rounded.
  bool warning = int64_t(left) < (int64_t(idleTimeout_) - int64_t(warning_)) * 1000;
  lines.push_back(std::string("  <IdleTimer warning=\"") + BoolText(warning) + "\" warningLimit=\"" +
                  Num(warning_) + "\" expired=\"" + BoolText(left == 0) + "\">" + Num(left / 1000) +
                  "</IdleTimer>");
}

void TTimerManager::AppTimerReport(std::vector<std::string>& lines) {
  if (appDur_->Enabled())
    lines.push_back("  <AppRunningTimer elapsedTime=\"" + Num(appDur_->Elapsed()) + "\"/>");
  uint32_t reset = app_->ResetValue();
  uint32_t left = app_->Remaining();
  // The APP timer is reported only when it has a value to reset to.
  if (reset != 0) {
    lines.push_back(std::string("  <AppTimer expired=\"") + BoolText(left == 0) + "\">");
    lines.push_back(Element("    ", "AppTime", Num(reset)));
    lines.push_back(Element("    ", "AppElapsedTime", Num(NotBelowZero(int64_t(reset) - left))));
    lines.push_back(Element("    ", "AppTimeRemaining", Num(left)));
    lines.push_back("  </AppTimer>");
  }
  int64_t warning = appWarning_;
  if (app_->Enabled() && warning > 0 && left > 0 && warning * 1000 >= left && !noTimers_)
    lines.push_back(Element("", "AppWarningState", Num(left)));
}

TTimerManager& CreateTimerManager(IClock& clock) {
  // A second call throws logic_error, and the existing manager is kept.
  if (g_manager) throw std::logic_error("the timer manager exists already");
  g_manager = std::make_unique<TTimerManager>(clock);
  return *g_manager;
}

}  // namespace zul
