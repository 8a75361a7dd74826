/*
 * Builds the exam's XML reports and writes its own session records, taking the exam lock wherever
 * exam state is read. The item review, exam overview and timer status are built afresh on each
 * call from the current day, block, item and timer manager. The tools text is built once from the
 * applications set beforehand and then reused. Startup values combine the exam info, the content
 * manager's version items and the workstation information. Status commands go to the log, with
 * "timing" throttled against the last such record.
 */
#include "ExamReports.h"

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
  // Example: 3,723,000 ms gives " 1 hr.  2 min.  3 sec."; -5000 ms, as when a remaining time
  // exceeds its total, gives all zeros.
  return FormatDuration(static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<uint32_t>::max())));
}

std::string Element(const char* indent, const char* name, const std::string& text) {
  // No escaping is done here: every caller in this file passes numbers, durations, fixed words or
  // XmlText output.
  return std::string(indent) + "<" + name + ">" + text + "</" + name + ">";
}

// A content item as text; empty when it cannot be read (the record is written all the same).
std::string VersionItem(TContentManager* content, const char* name) {
  // A null content manager counts as unreadable too.
  if (!content) return {};
  try {
    return content->GetText(name);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Starting the timing reference here means the first "timing" status record is judged against when
// this object was built.
TExamReports::TExamReports(TExam& exam) : exam_(exam), lastTimingRecord_(exam.Clock().WallTime()) {}

void TExamReports::SetToolApplications(std::vector<ToolEntry> applications) {
  ExamGuard hold(exam_.Lock());
  toolApplications_ = std::move(applications);
}

void TExamReports::SetBlockMapSurvey(BlockMapSurvey survey) {
  ExamGuard hold(exam_.Lock());
  blockMapSurvey_ = std::move(survey);
}

BlockMapSurvey TExamReports::GetBlockMapSurvey() {
  ExamGuard hold(exam_.Lock());
  return blockMapSurvey_;
}

std::string TExamReports::GetItemReview() {
  // Read under the lock: ending a block frees the items this report walks.
  ExamGuard hold(exam_.Lock());
  TTimerManager& timers = exam_.Timers();
  TExamDay* day = exam_.CurrentDay();
  TExamBlock* block = exam_.CurrentBlock();
  TBasicItem* item = exam_.CurrentItem();
  // Checked before any output is built, so a missing day, block or item yields ExamError and no
  // partial review.
  if (!day || !block || !item) throw ExamError("The item review needs a current day, block and item.");
  const int64_t dayLeft = timers.DayTimeRemaining();
  const int64_t blockLeft = timers.BlockTimeRemaining();
  // Allowances are in seconds and are multiplied by 1000 to match the remaining times, which Hms
  // takes as milliseconds. Example: a 3600 s day with 600,000 ms left shows 50 minutes elapsed.
  const int64_t dayTotal = int64_t(day->totalTime()) * 1000;
  const int64_t blockTime = int64_t(block->time()) * 1000;

  std::vector<std::string> lines;
  lines.push_back("<ItemReview ExamURL=\"" + XmlAttr(exam_.ExamURL()) + "\">");
  lines.push_back("  <DayInfo>");
  lines.push_back(Element("    ", "CurrentDay", std::to_string(exam_.DayIndex() + 1)));
  lines.push_back(Element("    ", "DayCount", std::to_string(exam_.Days().Count())));
  lines.push_back(Element("    ", "TotalTime", Hms(dayTotal)));
  lines.push_back(Element("    ", "ElapsedTime", Hms(dayTotal - dayLeft)));
  lines.push_back(Element("    ", "TimeRemaining", Hms(dayLeft)));
  lines.push_back(Element("    ", "BreakTimeRemaining", Hms(timers.GetBreakTimeRemaining())));
  lines.push_back("  </DayInfo>");
  lines.push_back("  <BlockInfo>");
  lines.push_back(Element("  ", "BlockType", block->numCases() < 1 ? "MCQ" : "QVS"));
  // Day and block positions are zero-based and shown from 1; the item's DisplayIndex is shown as
  // it is.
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

std::string TExamReports::GetExamOverview() {
  ExamGuard hold(exam_.Lock());
  std::string out = std::string("<ExamOverview allowBreaks=\"") + BoolText(exam_.AllowBreaks()) + "\">";
  const int32_t current = exam_.DayIndex();
  // A day index of -1 leaves out the Days element. Otherwise days run from the current one to the
  // last: index 1 of 3 days lists days 1 and 2, and an index below -1 starts at day 0.
  if (current != -1) {
    out += "<Days>";
    for (int i = std::max(current, 0); i < exam_.Days().Count(); ++i) {
      const TExamDay& day = exam_.Days().Items(i);
      out += "<Day index=\"" + std::to_string(i) + "\" id=\"" + XmlAttr(day.number()) + "\" dayTime=\"" +
             std::to_string(day.totalTime()) + "\">";
      // Each day's block map gets the survey row stored by SetBlockMapSurvey, read here under the
      // same lock.
      out += day.BlockMapXml(i, exam_.Days().Count(), blockMapSurvey_);
      out += "</Day>";
    }
    out += "</Days>";
  }
  out += "</ExamOverview>";
  return out;
}

std::string TExamReports::GetToolsXml() {
  // Built once: every later caller, on any thread, gets the same text. The exam lock is taken
  // before the once-flag, as by every caller that already holds it; taken inside the build, a
  // holder of the lock would wait for a builder that waits for the lock.
  ExamGuard hold(exam_.Lock());
  // If ToolsXmlText throws, the flag stays unset and the next call builds again; applications set
  // after a successful build do not change the text.
  std::call_once(toolsOnce_, [this] {
    bool has = false;
    toolsXml_ = ToolsXmlText(toolApplications_, has);
    hasTools_ = has;
  });
  return toolsXml_;
}

bool TExamReports::HasTools() {
  // Called for its side effect: the flag is only meaningful once the text has been built.
  GetToolsXml();
  return hasTools_;
}

std::string TExamReports::GetTimerStatus() {
  ExamGuard hold(exam_.Lock());
  TTimerManager& timers = exam_.Timers();
  std::vector<std::string> lines = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<TimerStatus>"};
  // The fixed untimed layout is used only in orientation runs with no timers; any other case asks
  // the timer manager for each section in this order.
  if (timers.NoTimers() && exam_.RunMode() == kRunOrientation) {
    // Orientation without timers: every timer reads as untimed.
    const std::string limit = std::to_string(timers.Warning());
    lines.push_back("  <DayTimer expired=\"false\">");
    lines.push_back(Element("    ", "CurrentTime", XmlText(exam_.GetTimeStamp())));
    for (const char* name : {"DayTotalTime", "DayElapsedTime", "DayTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </DayTimer>");
    lines.push_back("  <BlockTimer expired=\"false\">");
    for (const char* name : {"BlockTime", "BlockElapsedTime", "BlockTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </BlockTimer>");
    lines.push_back(std::string("  <BreakTimer active=\"") + BoolText(timers.IsBreakEnabled()) + "\">");
    for (const char* name : {"BreakTotalTime", "BreakElapsedTime", "BreakTimeRemaining"})
      lines.push_back(Element("    ", name, "untimed"));
    lines.push_back("  </BreakTimer>");
    lines.push_back("  <IdleTimer warning=\"false\" warningLimit=\"" + limit + "\" expired=\"false\">" + limit +
                    "</IdleTimer>");
  } else {
    timers.DayTimerReport(lines);
    timers.DayWarningReport(lines);
    timers.BlockTimerReport(lines);
    timers.BlockWarningReport(lines);
    timers.BreakTimerReport(lines);
    timers.IdleTimerReport(lines);
  }
  // The application timer section is appended in both branches, after the others.
  timers.AppTimerReport(lines);
  lines.push_back("</TimerStatus>");
  return JoinLines(lines);
}

std::string TExamReports::GetWorkstationInformation() {
  // Values from the system queries come first; the screen fields and the two exam-reported fields
  // then overwrite them.
  WorkstationValues v = GatherWorkstationValues(GetSystemQueries());
  const ScreenInfo screen = exam_.Screen();
  v.screenWidth = screen.width;
  v.screenHeight = screen.height;
  v.bitsPerPixel = screen.depth;
  v.planes = 1;  // one colour plane on every display this runs on
  v.flashVersion = exam_.GetFlashVersion();
  v.zoomTextRunning = exam_.IsZoomTextRunning();
  return WorkstationInformationXml(v);
}

void TExamReports::LogExamLaunched() {
  exam_.LogRecord(ExamLaunchedRecord(exam_.GetDateText(), exam_.GetTimeStamp()));
}

ExamStartupValues TExamReports::StartupValues(const std::string& driverVersion, int64_t actualDay,
                                              TContentManager* content) {
  ExamStartupValues v;
  v.date = exam_.GetDateText();
  v.timeStamp = exam_.GetTimeStamp();
  {
    // Only the exam info fields are copied under the exam lock; the other values come from calls
    // made outside it.
    ExamGuard hold(exam_.Lock());
    const TExamInfo& info = exam_.ExamInfo();
    v.schedulingId = info.SchedulingId;
    v.appointmentId = info.AppointmentId;
    v.centerId = info.CenterID;
    v.exam = info.ExamTitle;
    v.functionCode = info.FunctionCode;
    v.examAcronym = info.ExamAcronym;
  }
  v.expectedDay = exam_.ExpectedDay();
  v.actualDay = actualDay;
  v.driverVersion = driverVersion;
  v.poolVersion = VersionItem(content, "MIVERSION");
  v.driverContentVersion = VersionItem(content, "DCVERSION");
  v.localeFile = VersionItem(content, "LOCALEFILE");
  // The content version read above, empty when unreadable, is stored in the content manager as a
  // side effect of building the values.
  if (content) content->SetContentVersion(v.driverContentVersion);
  return v;
}

void TExamReports::LogExamStartup(const std::string& driverVersion, int64_t actualDay, TContentManager* content) {
  exam_.LogRecord(ExamStartupRecord(StartupValues(driverVersion, actualDay, content), GetWorkstationInformation()));
}

void TExamReports::LogStatusCommand(std::string_view name, std::string_view text) {
  ExamGuard hold(exam_.Lock());
  // Only "timing" is throttled; every other name is written on each call.
  if (name == "timing") {
    auto now = exam_.Clock().WallTime();
    if (!TimingRecordDue(lastTimingRecord_, now)) return;
    // The reference moves only when a record is written, so skipped calls do not push the next
    // timing record back.
    lastTimingRecord_ = now;
  }
  exam_.LogRecord(StatusCommandRecord(name, exam_.GetPositionAttributes(), text));
}

void TExamReports::LogStatusRequest(std::string_view command, const AnswerFields& fields) {
  LogStatusCommand(command, StatusRequestText(command, fields));
}

}  // namespace zul
