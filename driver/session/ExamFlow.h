#pragma once
// What the session's block, break and day operations (ExamFlow.cpp, members of TExam) need from
// the program around the exam: content pages, the factory's item build, the scoring rules, the
// scheduling id and the workstation information. The data module implements it; the default
// reads nothing, builds nothing and scores nothing.
#include <optional>
#include <string>

namespace zul {

class TExamBlock;

class IExamFlowHost {
 public:
  virtual ~IExamFlowHost() = default;
  // A driver resource (a page) through the content manager's cached read; nullopt after a failure
  // that the content manager has already reported.
  virtual std::optional<std::string> ReadPage(const std::string& name) = 0;
  // The file "EndExam.html" beside the program (orientation end page); nullopt when absent.
  virtual std::optional<std::string> ReadProgramFile(const std::string& name) = 0;
  // Builds the block's items from the exam definition when it has none. Raises on failure and
  // then leaves the block without items.
  virtual void LoadBlockItems(int dayIndex, int blockIndex, TExamBlock& block) = 0;
  // Counts the block's right and wrong answers into it; returns its percentage.
  virtual double ScoreBlock(TExamBlock& block) = 0;
  // The exam definition's schedulingId as the data module keeps it.
  virtual std::string SchedulingId() = 0;
  // The WorkstationInformation element of the block records.
  virtual std::string WorkstationInformation() = 0;
};

class NullExamFlowHost final : public IExamFlowHost {
 public:
  std::optional<std::string> ReadPage(const std::string&) override { return std::nullopt; }
  std::optional<std::string> ReadProgramFile(const std::string&) override { return std::nullopt; }
  void LoadBlockItems(int, int, TExamBlock&) override {}
  double ScoreBlock(TExamBlock&) override { return 0; }
  std::string SchedulingId() override { return {}; }
  std::string WorkstationInformation() override { return {}; }
};

// Content names of the pages these operations read.
inline constexpr const char* kAuthenticationPage = ".\\html\\authenticate.html";
inline constexpr const char* kShutdownPage = "SHUTDOWN";
inline constexpr const char* kOrientationEndPage = "EndExam.html";

// The day start's answer for an exam whose last day is done.
inline constexpr const char* kExamAlreadyComplete = "The exam is already complete.";

}  // namespace zul
