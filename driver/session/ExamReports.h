#pragma once
// The exam's reports (timer status, item review, exam overview, tools) and its own session
// records (ExamLaunched, ExamStartup, StatusCommand, the workstation information). Owned by the
// exam (TExam::Reports()); each report reads the exam under its lock.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ExamDay.h"
#include "Item.h"
#include "SessionRecords.h"

namespace zul {

class TExam;
class TContentManager;

class TExamReports {
 public:
  explicit TExamReports(TExam& exam);
  TExamReports(const TExamReports&) = delete;
  TExamReports& operator=(const TExamReports&) = delete;

  // Every application of the definition, in order (the factory, before the first tools report),
  // and the survey row of the last day's block map.
  void SetToolApplications(std::vector<ToolEntry> applications);
  void SetBlockMapSurvey(BlockMapSurvey survey);
  BlockMapSurvey GetBlockMapSurvey();
  // The item review; ExamError without a current day, block and item.
  std::string GetItemReview();
  std::string GetExamOverview();
  // Built once, from the first call on.
  std::string GetToolsXml();
  bool HasTools();
  std::string GetTimerStatus();
  std::string GetWorkstationInformation();

  void LogExamLaunched();
  // driverVersion: the program file's version; actualDay: restart day + 1 when the old log gave
  // a restart point, else 1. The values of the ExamStartup record (reads the pool's version items
  // through the content manager, none: empty, and stores the content version with it).
  ExamStartupValues StartupValues(const std::string& driverVersion, int64_t actualDay, TContentManager* content);
  void LogExamStartup(const std::string& driverVersion, int64_t actualDay, TContentManager* content);
  // "timing" is written at most once per 30 minutes.
  void LogStatusCommand(std::string_view name, std::string_view text);
  void LogStatusRequest(std::string_view command, const AnswerFields& fields);

 private:
  friend class TExamSnapshot;

  TExam& exam_;
  std::vector<ToolEntry> toolApplications_;  // under the exam lock
  std::once_flag toolsOnce_;
  std::string toolsXml_;
  std::atomic<bool> hasTools_{false};
  BlockMapSurvey blockMapSurvey_;  // under the exam lock
  std::chrono::system_clock::time_point lastTimingRecord_;  // under the exam lock
};

}  // namespace zul
