// The exam's reports (timer status, item review, exam overview, tools) and its own session
// records (ExamLaunched, ExamStartup, StatusCommand, the workstation information).
#include <algorithm>
#include <limits>

#include "ContentMgr.h"
#include "Exam.h"
#include "ExamError.h"
#include "SessionRecords.h"
#include "SystemQueries.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// A span in milliseconds for the review: computed signed, never below 0 (a remaining time above
// its allowance must not show as 1193 hours) and never beyond what the format holds.
std::string Hms(int64_t ms) {
  return FormatDuration(static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<uint32_t>::max())));
}

std::string Element(const char* indent, const char* name, const std::string& text) {
  return std::string(indent) + "<" + name + ">" + text + "</" + name + ">";
}

// A content item as text; empty when it cannot be read (the record is written all the same).
std::string VersionItem(TContentManager* content, const char* name) {
  if (!content) return {};
  try {
    return content->GetText(name);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void TExam::SetToolApplications(std::vector<ToolEntry> applications) {
  ExamGuard hold(lock_);
  toolApplications_ = std::move(applications);
}

void TExam::SetBlockMapSurvey(BlockMapSurvey survey) {
  ExamGuard hold(lock_);
  blockMapSurvey_ = std::move(survey);
}

BlockMapSurvey TExam::GetBlockMapSurvey() {
  ExamGuard hold(lock_);
  return blockMapSurvey_;
}

std::string TExam::GetItemReview() {
  // Read under the lock: ending a block frees the items this report walks.
  ExamGuard hold(lock_);
  TExamDay* day = CurrentDay();
  TExamBlock* block = CurrentBlock();
  TBasicItem* item = CurrentItem();
  if (!day || !block || !item) throw ExamError("The item review needs a current day, block and item.");
  const int64_t dayLeft = timers_.DayTimeRemaining();
  const int64_t blockLeft = timers_.BlockTimeRemaining();
  const int64_t dayTotal = int64_t(day->totalTime()) * 1000;
  const int64_t blockTime = int64_t(block->time()) * 1000;

  std::vector<std::string> lines;
  lines.push_back("<ItemReview ExamURL=\"" + XmlAttr(examUrl_) + "\">");
  lines.push_back("  <DayInfo>");
  lines.push_back(Element("    ", "CurrentDay", std::to_string(dayIndex_ + 1)));
  lines.push_back(Element("    ", "DayCount", std::to_string(days_.Count())));
  lines.push_back(Element("    ", "TotalTime", Hms(dayTotal)));
  lines.push_back(Element("    ", "ElapsedTime", Hms(dayTotal - dayLeft)));
  lines.push_back(Element("    ", "TimeRemaining", Hms(dayLeft)));
  lines.push_back(Element("    ", "BreakTimeRemaining", Hms(timers_.GetBreakTimeRemaining())));
  lines.push_back("  </DayInfo>");
  lines.push_back("  <BlockInfo>");
  lines.push_back(Element("  ", "BlockType", block->numCases() < 1 ? "MCQ" : "QVS"));
  lines.push_back(Element("    ", "CurrentBlock", std::to_string(day->currentBlock() + 1)));
  lines.push_back(Element("    ", "BlockCount", std::to_string(day->BlockCount())));
  lines.push_back(Element("    ", "BlockTime", Hms(blockTime)));
  lines.push_back(Element("    ", "BlockElapsedTime", Hms(blockTime - blockLeft)));
  lines.push_back(Element("    ", "BlockTimeRemaining", Hms(blockLeft)));
  lines.push_back("  </BlockInfo>");
  lines.push_back("  <ItemInfo>");
  lines.push_back(Element("    ", "CurrentItem", std::to_string(item->DisplayIndex())));
  lines.push_back(Element("    ", "CurrentSubIndex", std::to_string(item->subItemIndex() + 1)));
  lines.push_back(Element("    ", "ItemCount", std::to_string(block->numQuestions())));
  lines.push_back("  </ItemInfo>");
  lines.push_back(block->ReviewXml());
  lines.push_back("</ItemReview>");
  return JoinLines(lines);
}

std::string TExam::GetExamOverview() {
  ExamGuard hold(lock_);
  std::string out = std::string("<ExamOverview allowBreaks=\"") + BoolText(allowBreaks_) + "\">";
  const int32_t current = dayIndex_;
  if (current != -1) {
    out += "<Days>";
    for (int i = std::max(current, 0); i < days_.Count(); ++i) {
      const TExamDay& day = days_.Items(i);
      out += "<Day index=\"" + std::to_string(i) + "\" id=\"" + XmlAttr(day.number()) + "\" dayTime=\"" +
             std::to_string(day.totalTime()) + "\">";
      out += day.BlockMapXml(i, days_.Count(), blockMapSurvey_);
      out += "</Day>";
    }
    out += "</Days>";
  }
  out += "</ExamOverview>";
  return out;
}

std::string TExam::GetToolsXml() {
  // Built once: every later caller, on any thread, gets the same text. The exam lock is taken
  // before the once-flag, as by every caller that already holds it; taken inside the build, a
  // holder of the lock would wait for a builder that waits for the lock.
  ExamGuard hold(lock_);
  std::call_once(toolsOnce_, [this] {
    bool has = false;
    toolsXml_ = ToolsXmlText(toolApplications_, has);
    hasTools_ = has;
  });
  return toolsXml_;
}

bool TExam::HasTools() {
  GetToolsXml();
  return hasTools_;
}

std::string TExam::GetTimerStatus() {
  ExamGuard hold(lock_);
  std::vector<std::string> lines = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<TimerStatus>"};
  if (timers_.NoTimers() && runMode_ == kRunOrientation) {
    // Orientation without timers: every timer reads as untimed.
    const std::string limit = std::to_string(timers_.Warning());
    lines.push_back("  <DayTimer expired=\"false\">");
    lines.push_back(Element("    ", "CurrentTime", XmlText(GetTimeStamp())));
    for (const char* name : {"DayTotalTime", "DayElapsedTime", "DayTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </DayTimer>");
    lines.push_back("  <BlockTimer expired=\"false\">");
    for (const char* name : {"BlockTime", "BlockElapsedTime", "BlockTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </BlockTimer>");
    lines.push_back(std::string("  <BreakTimer active=\"") + BoolText(timers_.IsBreakEnabled()) + "\">");
    for (const char* name : {"BreakTotalTime", "BreakElapsedTime", "BreakTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </BreakTimer>");
    lines.push_back("  <IdleTimer warning=\"false\" warningLimit=\"" + limit + "\" expired=\"false\">" + limit +
                    "</IdleTimer>");
  } else {
    timers_.DayTimerReport(lines);
    timers_.DayWarningReport(lines);
    timers_.BlockTimerReport(lines);
    timers_.BlockWarningReport(lines);
    timers_.BreakTimerReport(lines);
    timers_.IdleTimerReport(lines);
  }
  timers_.AppTimerReport(lines);
  lines.push_back("</TimerStatus>");
  return JoinLines(lines);
}

std::string TExam::GetWorkstationInformation() {
  WorkstationValues v = GatherWorkstationValues(GetSystemQueries());
  ScreenInfo screen;
  {
    std::lock_guard<std::mutex> g(screenMutex_);
    screen = screen_;
  }
  v.screenWidth = screen.width;
  v.screenHeight = screen.height;
  v.bitsPerPixel = screen.depth;
  v.planes = 1;  // one colour plane on every display this runs on
  v.flashVersion = GetFlashVersion();
  v.zoomTextRunning = IsZoomTextRunning();
  return WorkstationInformationXml(v);
}

void TExam::LogExamLaunched() { LogRecord(ExamLaunchedRecord(GetDateText(), GetTimeStamp())); }

ExamStartupValues TExam::StartupValues(const std::string& driverVersion, int64_t actualDay,
                                       TContentManager* content) {
  ExamStartupValues v;
  v.date = GetDateText();
  v.timeStamp = GetTimeStamp();
  {
    ExamGuard hold(lock_);
    v.schedulingId = examInfo_.SchedulingId;
    v.appointmentId = examInfo_.AppointmentId;
    v.centerId = examInfo_.CenterID;
    v.exam = examInfo_.ExamTitle;
    v.functionCode = examInfo_.FunctionCode;
    v.examAcronym = examInfo_.ExamAcronym;
  }
  v.expectedDay = expectedDay_;
  v.actualDay = actualDay;
  v.driverVersion = driverVersion;
  v.poolVersion = VersionItem(content, "MIVERSION");
  v.driverContentVersion = VersionItem(content, "DCVERSION");
  v.localeFile = VersionItem(content, "LOCALEFILE");
  if (content) content->SetContentVersion(v.driverContentVersion);
  return v;
}

void TExam::LogExamStartup(const std::string& driverVersion, int64_t actualDay, TContentManager* content) {
  LogRecord(ExamStartupRecord(StartupValues(driverVersion, actualDay, content), GetWorkstationInformation()));
}

void TExam::LogStatusCommand(std::string_view name, std::string_view text) {
  ExamGuard hold(lock_);
  if (name == "timing") {
    auto now = clock_.WallTime();
    if (!TimingRecordDue(lastTimingRecord_, now)) return;
    lastTimingRecord_ = now;
  }
  LogRecord(StatusCommandRecord(name, GetPositionAttributes(), text));
}

void TExam::LogStatusRequest(std::string_view command, const AnswerFields& fields) {
  LogStatusCommand(command, StatusRequestText(command, fields));
}

}  // namespace zul
