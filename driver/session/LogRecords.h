#pragma once
// The outcome-log records of the navigation commands, the browser host, the item operations,
// blocks and days, the restart, the item application launch and the survey launch: each record's exact text in one
// place, built from plain values. `pos` is the position attributes as TExam::GetPositionAttributes
// gives them (PositionAttributes below): empty, or beginning with a blank.
//
// Every position attribute (dayIndex, blockIndex, itemIndex, subitemIndex, timeStamp, ...) any
// record carries is written here, each value escaped as an attribute value (XmlAttr).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zul {

// Where the candidate is.
struct RecordPlace {
  int32_t dayIndex = 0;
  struct Block {
    int blockIndex = 0, itemIndex = 0;
    int subitemIndex = 0;  // 0 past the last item (the block-end page)
  };
  std::optional<Block> block;  // while a block is open
  struct Item {
    std::string itemId, subItemId;  // subItemId: the current page's refid, empty without one
    int displayIndex = 0;
  };
  std::optional<Item> item;  // in an open block, on an item (not past the last one)
  std::string timeStamp;
};

// The timer values that follow the place.
struct RecordTimes {
  struct AppRun {
    int64_t elapsed = 0, blockTimeRemainingBeforeLaunch = 0;
  };
  std::optional<AppRun> appRun;               // an item application's run timer is on
  std::optional<int64_t> blockTimeRemaining;  // the block timer is on
  int64_t dayTimeRemaining = 0, breakTimeElapsed = 0, breakTimeRemaining = 0, timerFreq = 0;
};

// " dayIndex=.. " ... " timeStamp=..": each attribute but the time stamp followed by a blank of its
// own, so two blanks stand between them.
std::string PlaceAttributes(const RecordPlace& place);
// The place attributes and the timers', each of those followed by a blank: the `pos` of the
// records.
std::string PositionAttributes(const RecordPlace& place, const RecordTimes& times);

// Navigation commands.
std::string StartExamRecord();
std::string UnauthorizedBreakRecord(std::string_view pos);
std::string StartBreakRecord(std::string_view pos);
std::string EndOfSessionDisplayRecord(std::string_view pos);

// Browser host. The error record is named SurveyNavigationError once the survey was launched.
std::string AppURLNavigateRecord(std::string_view pos, std::string_view url);
std::string NavigationErrorRecord(bool surveyStarted, std::string_view status, std::string_view pos,
                                  std::string_view url);
// The URL as the log and stderr may keep it: the identity code that a page sends in the query
// (the CIN parameter) becomes "***".
std::string UrlWithoutSecrets(std::string_view url);

// Item operations. answersXml is the item's answers XML; data, markup and annotation are the
// page's texts as sent.
std::string ItemAnswerRecord(std::string_view mode, std::string_view pos, std::string_view answersXml);
std::string HighlightItemRecord(std::string_view itemId, std::string_view pos, std::string_view data);
std::string StrikeoutItemRecord(std::string_view itemId, std::string_view pos, std::string_view markup);
std::string AnnotateItemRecord(std::string_view itemId, std::string_view pos, std::string_view annotation);
std::string LockItemRecord(std::string_view itemId, std::string_view pos, int pageIndex);

// The score report as its record: the report's own line ends as character references, so that the
// record is one line like every other.
std::string ScoreReportRecord(std::string_view report);

// Blocks, breaks and days. workstationXml is the WorkstationInformation element.
struct BlockScore {
  int numRight = 0, numWrong = 0;
};
std::string ExamBlockOpenRecord(std::string_view blockId, std::string_view pos, int itemCount,
                                std::string_view workstationXml);
std::string ExamBlockEndRecord(std::string_view blockId, std::string_view pos, std::optional<BlockScore> score,
                               int itemCount, std::string_view workstationXml);
std::string ExamUnlockedRecord(std::string_view pos);
std::string IdleTimerExpiredRecord(std::string_view pos);
std::string DayTimeExpiredRecord(std::string_view pos);
std::string BlockTimeExpiredRecord(std::string_view pos);
std::string EnableDayTimerRecord(std::string_view pos);
std::string DayEndRecord(std::string_view pos, int blockCount, std::string_view date);
std::string ExamCompleteRecord();
std::string ItemReviewRecord(std::string_view timeStamp);

// Day start and restart.
std::string DayStartRecord(std::string_view pos, int blockCount, std::string_view date);
std::string AppCrashRecoveryRecord(std::string_view appName, int itemIndex, int subitemIndex,
                                   std::string_view timeStamp, std::string_view itemLog);

// A case-simulation item's page: its state XML, the line ends of which become character
// references, as in the item logs below, so that the record is one line.
std::string QVSItemStateRecord(std::string_view pos, std::string_view state);

// Item application launch. itemLog is the item's log text (an Item element).
std::string AppLaunchAttemptRecord(std::string_view appName, std::string_view pos);
std::string AppLaunchResultRecord(bool accepted, std::string_view appName, std::string_view pos,
                                  uint32_t returnCode, std::string_view itemLog);
// A launch refused while another launch of the same application runs: a failure that started
// nothing, written without an ItemLog so that the restart does not pair it with a launch attempt.
std::string AppLaunchRefusedRecord(std::string_view appName, std::string_view pos);
std::string AppTimerStartedRecord(std::string_view timeStamp);
std::string AppWarningTimerRecord(std::string_view timeStamp);

// Survey launch. paramLines are the request's parameter lines, each name=value ended by CR LF.
std::string GetWebServiceRecord(std::string_view pos, std::string_view server, std::string_view action,
                                std::string_view paramLines);
std::string ExtraSurveyTimeRecord(uint32_t originalDayRemaining, int64_t newDayRemaining, std::string_view pos);
std::string StartSurveyRecord(std::string_view pos, std::string_view url, std::string_view paramLines);

// The NavigateCommand record: the command, the position attributes and, with two or more
// parameters, the parameters as comma text in CDATA.
std::string NavigateCommandRecord(const std::string& command, const std::string& positionAttributes,
                                  const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace zul
