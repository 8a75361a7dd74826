#pragma once
// The scoring manager: the score rules of the pool item "ScoreRules.xml" (cut scores by exam id,
// questions that do not count), the right and wrong counts of a block, and the score report with
// its pass/fail condition. One process-wide instance, created at program start; its rules are
// loaded once after the exam is built and never change afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DriverInterfaces.h"

namespace zul {

class TExam;
class TExamBlock;

inline constexpr const char* kScoreRulesName = "ScoreRules.xml";

// A rules file with an element that lacks an attribute it must have. Start-up stops on it: an
// exam must not run on rules that say something other than what their author meant.
class ScoreRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rules as read from the file.
struct ScoreRules {
  std::vector<std::pair<std::string, std::string>> cutScores;  // name = cut score text, file order
  std::vector<std::pair<std::string, std::string>> nonScorable;  // medley, stem
  std::string nonScorableXml;  // the whole NonScorableItems element as the file writes it
};

// Reads the rules text. Raises XmlError when it does not parse and ScoreRulesError when an element
// lacks an attribute; nothing is kept of a file that fails either way.
ScoreRules ParseScoreRules(const std::string& text);

// Raises ScoreRulesError when the rules text has an element without an attribute it must have;
// an empty or unparsable text passes (the exam then runs without rules). The exam build checks
// this before the outcome log is opened, so such rules stop start-up before anything is written.
void CheckScoreRules(const std::string& text);

// How loading went, for start-up to tell.
struct ScoreRulesStatus {
  enum Kind { kOff, kLoaded, kMissing, kMalformed };
  Kind kind = kOff;
  // Why there are no rules, and rules that match nothing in the exam.
  std::vector<std::string> messages;
};

// A percentage as the report writes it: up to 15 significant digits, no trailing zeros, "." as
// the decimal separator whatever the locale (50 -> "50", 200/3 -> "66.6666666666667").
std::string PercentText(double value);

class TScoringManager final : public IScoringRules {
 public:
  // Reads a pool item as text (the content manager's GetText); raises when it cannot be read.
  using TextReader = std::function<std::string(const std::string& name)>;
  // Builds a block's items (the factory's item build); raises when they cannot be built.
  using ItemLoader = std::function<void(TExamBlock& block)>;

  explicit TScoringManager(TextReader read);

  // IScoringRules, for the data module: the built exam's session and item build. LoadRules writes
  // its messages to stderr.
  void LoadRules(IExam& exam) override;
  double ScoreBlock(IExam& exam, TExamBlock& block) override;
  std::string ScoreReport(IExam& exam) override;

  // Reads "ScoreRules.xml" when the exam's scoring is on. knownItemIds: the item ids of the exam
  // definition; a non-scorable question of another item is named in the messages. Raises
  // ScoreRulesError (missing attribute) and ContentError (an item that cannot be read).
  ScoreRulesStatus LoadRules(TExam& exam, const std::set<std::string>& knownItemIds);

  // Counts the block's answers into its numRight and numWrong and returns its percentage correct
  // (0 when nothing counted). A block without items gets them built first. Takes the exam lock.
  double ScoreBlock(TExam& exam, TExamBlock& block, const ItemLoader& load);
  // The cut score text for the exam id (letter case ignored); empty when there is none.
  std::string CutScore(const std::string& examId) const;
  // <PassFail cond="pass|fail|unknown"/>
  std::string PassFail(int64_t rawScore, const std::string& examId) const;
  // The score report, written to the outcome log as the ScoreReport record; "" with scoring off,
  // "<ScoreReport/>" (not written) before the last day has ended.
  std::string ScoreReport(TExam& exam, const ItemLoader& load);

  bool IsNonScorable(const std::string& itemId, const std::string& refid) const;

 private:
  TextReader read_;
  mutable std::mutex mu_;  // the rules; taken after the exam lock, never the other way round
  std::vector<std::pair<std::string, std::string>> cutScores_;  // names upper-cased
  std::set<std::string> nonScorableKeys_;                        // medley + stem, upper-cased
  std::string nonScorableXml_;
};

// The process-wide scoring manager: null until the program block creates it.
TScoringManager* ScoringManager();
void SetScoringManager(std::unique_ptr<TScoringManager> manager);

}  // namespace zul
