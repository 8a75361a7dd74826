/*
 * Implements the score rules, block scoring and the score report behind the process-wide scoring
 * manager. ParseScoreRules turns the rules XML into cut scores and non-scorable questions.
 * LoadRules stores them upper-cased under mu_ and turns a missing or malformed file into messages.
 * ScoreBlock counts answerable pages as right or wrong, and ScoreReport sums those counts over
 * scored blocks once the last day has ended, then logs the report. The IExam overloads find the
 * built exam and pass its item build as the loader; without one they do nothing, return 0 or
 * return empty.
 */
#include "ScoreMgr.h"

#include <libxml/tree.h>

#include <charconv>
#include <cstdio>

#include "ContentMgr.h"
#include "Exam.h"
#include "ExamDef.h"
#include "ExamFact.h"
#include "LogRecords.h"
#include "ParamCheck.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"
#include "XmlText.h"

namespace zul {
namespace {

std::unique_ptr<TScoringManager> g_scoringManager;

// A missing required attribute raises ScoreRulesError, which, unlike XmlError, neither
// CheckScoreRules nor LoadRules catches, so it stops start-up.
std::string RulesAttr(const xmlNode* element, const char* name) {
  std::optional<std::string> v = Attr(element, name);
  if (!v) throw ScoreRulesError(std::string(kScoreRulesName) + ": " + NodeLabel(element) + " has no " + name +
                                " attribute");
  return *v;
}

// A whole number: an optional sign and decimal digits within 64 bits.
bool WholeNumber(const std::string& text, int64_t& value) {
  // The full int64 range is allowed, so digits beyond 64 bits fail rather than wrap; value is left
  // untouched on failure.
  std::optional<int64_t> v = ParseWholeNumber(text, INT64_MIN, INT64_MAX);
  if (v) value = *v;
  return v.has_value();
}

std::string Num(int64_t n) { return std::to_string(n); }

// The item ids of the definition's blocks, upper-cased.
std::set<std::string> DefinitionItemIds(const ExamDefinition& definition) {
  // A set keeps an id shared by several blocks only once; items without an id are skipped, and ids
  // are upper-cased to match LoadRules' case-blind check.
  std::set<std::string> ids;
  for (const DayDef& day : definition.days)
    for (const BlockDef& block : day.blocks)
      for (const xmlNode* item : BlockItemElements(block.node))
        if (std::optional<std::string> id = Attr(item, "id")) ids.insert(UpperInLocale(*id));
  return ids;
}

TScoringManager::ItemLoader LoaderOf(TBuiltExam& built) {
  // The lambda holds built by reference, so the loader must not outlive the built exam.
  return [&built](TExamBlock& block) { built.LoadBlockItems(block); };
}

}  // namespace

TScoringManager* ScoringManager() { return g_scoringManager.get(); }
void SetScoringManager(std::unique_ptr<TScoringManager> manager) { g_scoringManager = std::move(manager); }

std::string PercentText(double value) {
  char buf[64];
  // to_chars ignores the locale; for example 1.0/3*100 gives "33.3333333333333".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

ScoreRules ParseScoreRules(const std::string& text) {
  XmlDoc doc = ParseXml(text, kScoreRulesName);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  ScoreRules rules;
  if (!root) return rules;
  // TDFCutScores is preferred; CutScores is read only when it is absent.
  const xmlNode* cuts = FindChild(root, "TDFCutScores");
  if (!cuts) cuts = FindChild(root, "CutScores");
  for (const xmlNode* cut : ElementChildren(cuts)) {
    std::string name = RulesAttr(cut, "name");
    // cutScore is required only when TDFCutScore is absent; a present but empty TDFCutScore does
    // not fall back to it.
    std::optional<std::string> value = Attr(cut, "TDFCutScore");
    if (!value) value = RulesAttr(cut, "cutScore");
    // An empty value drops the entry, so CutScore later returns empty and the condition becomes
    // "unknown".
    if (!value->empty()) rules.cutScores.emplace_back(std::move(name), std::move(*value));
  }
  if (xmlNode* list = FindChild(root, "NonScorableItems")) {
    for (const xmlNode* q : ElementChildren(list)) {
      std::string medley = RulesAttr(q, "medley");
      rules.nonScorable.emplace_back(std::move(medley), RulesAttr(q, "stem"));
    }
    // Kept verbatim so the score report can repeat the element.
    rules.nonScorableXml = NodeXml(list);
  }
  return rules;
}

void CheckScoreRules(const std::string& text) {
  // The result is discarded and XmlError is swallowed, so only ScoreRulesError escapes.
  if (text.empty()) return;
  try {
    ParseScoreRules(text);
  } catch (const XmlError&) {
  }
}

TScoringManager::TScoringManager(TextReader read) : read_(std::move(read)) {}

// ---- rules ----------------------------------------------------------------------------------------

ScoreRulesStatus TScoringManager::LoadRules(TExam& exam, const std::set<std::string>& knownItemIds) {
  ScoreRulesStatus status;
  // With scoring off, nothing is read and the status stays kOff.
  if (!exam.Scoring()) return status;
  const std::string unknown = "the pass/fail condition will be \"unknown\"";
  std::string text;
  try {
    text = read_(kScoreRulesName);
  } catch (const std::exception& e) {
    // A read failure of any kind becomes ContentError.
    throw ContentError(std::string(kScoreRulesName) + " cannot be read: " + e.what());
  }
  if (text.empty()) {
    status.kind = ScoreRulesStatus::kMissing;
    status.messages.push_back(std::string(kScoreRulesName) +
                              " is missing or empty: scoring runs without cut scores and " + unknown);
    return status;
  }
  ScoreRules rules;
  // Only XmlError is turned into a status; ScoreRulesError propagates to the caller.
  try {
    rules = ParseScoreRules(text);
  } catch (const XmlError& e) {
    status.kind = ScoreRulesStatus::kMalformed;
    status.messages.push_back(std::string(e.what()) + ": scoring runs without cut scores and " + unknown);
    return status;
  }

  status.kind = ScoreRulesStatus::kLoaded;
  const std::string examId = exam.ExamId();
  {
    // Names are upper-cased so lookups ignore case; each non-scorable question becomes one key,
    // medley then stem, e.g. "m1" and "q2" give "M1Q2".
    std::lock_guard<std::mutex> g(mu_);
    cutScores_.clear();
    for (auto& [name, value] : rules.cutScores) cutScores_.emplace_back(UpperInLocale(name), value);
    nonScorableKeys_.clear();
    for (const auto& [medley, stem] : rules.nonScorable) nonScorableKeys_.insert(UpperInLocale(medley + stem));
    nonScorableXml_ = rules.nonScorableXml;
  }

  // A missing or non-whole cut score only adds a message; PassFail then reports "unknown".
  const std::string cut = CutScore(examId);
  int64_t ignored = 0;
  if (cut.empty())
    status.messages.push_back(std::string(kScoreRulesName) + " has no cut score for the exam id \"" + examId +
                              "\": " + unknown);
  else if (!WholeNumber(cut, ignored))
    status.messages.push_back(std::string(kScoreRulesName) + ": the cut score \"" + cut + "\" of the exam id \"" +
                              examId + "\" is not a whole number: " + unknown);
  // Each listed medley must be an item id of the definition, otherwise it is named in a message.
  for (const auto& [medley, stem] : rules.nonScorable)
    if (!knownItemIds.count(UpperInLocale(medley)))
      status.messages.push_back(std::string(kScoreRulesName) + " lists the question \"" + stem + "\" of \"" + medley +
                                "\" as not scored, but the exam has no item \"" + medley + "\"");
  return status;
}

void TScoringManager::LoadRules(IExam& exam) {
  TBuiltExam* built = BuiltExam(&exam);
  if (!built) return;
  ScoreRulesStatus status = LoadRules(built->Exam(), DefinitionItemIds(built->Definition()));
  for (const std::string& m : status.messages) std::fprintf(stderr, "ZUL: %s\n", m.c_str());
}

std::string TScoringManager::CutScore(const std::string& examId) const {
  const std::string key = UpperInLocale(examId);
  std::lock_guard<std::mutex> g(mu_);
  // A linear search in file order, so the first of duplicate names wins.
  for (const auto& [name, value] : cutScores_)
    if (name == key) return value;
  return {};
}

std::string TScoringManager::PassFail(int64_t rawScore, const std::string& examId) const {
  int64_t cut = 0;
  // With cut "70", raw 70 gives pass and 69 gives fail; a cut of "" or "70.5" gives unknown.
  const char* cond = !WholeNumber(CutScore(examId), cut) ? "unknown" : rawScore >= cut ? "pass" : "fail";
  return std::string("<PassFail cond=\"") + cond + "\"/>";
}

bool TScoringManager::IsNonScorable(const std::string& itemId, const std::string& refid) const {
  std::lock_guard<std::mutex> g(mu_);
  // Builds the key the same way LoadRules does, medley then stem.
  return nonScorableKeys_.count(UpperInLocale(itemId + refid)) != 0;
}

// ---- scoring ----------------------------------------------------------------------------------------

double TScoringManager::ScoreBlock(TExam& exam, TExamBlock& block, const ItemLoader& load) {
  // The exam lock is held for the whole count, so items cannot change under it.
  ExamGuard hold(exam.Lock());
  if (block.ItemCount() == 0) {
    // A block that has ended had its items freed: they are built afresh from the definition.
    if (block.itemsBuilt() && !block.open()) block.SetItemsBuilt(false);
    if (load) load(block);
  }
  int right = 0, wrong = 0;
  for (int i = 0; i < block.ItemCount(); ++i) {
    const TBasicItem& item = block.ItemList().Items(i);
    // An unscored item is skipped whole; otherwise only answerable pages not listed as
    // non-scorable count.
    if (item.unscored()) continue;
    for (int p = 0; p < item.pageBlocks().Count(); ++p) {
      const TPageBlock& page = item.pageBlocks().Items(p);
      if (!page.answerable() || IsNonScorable(item.id(), page.refid())) continue;
      (page.IsCorrect() ? right : wrong)++;
    }
  }
  block.SetNumRight(right);
  block.SetNumWrong(wrong);
  // For example, 3 right and 1 wrong give 75.
  if (right + wrong == 0) return 0;
  return static_cast<double>(right) / static_cast<double>(right + wrong) * 100.0;
}

double TScoringManager::ScoreBlock(IExam& exam, TExamBlock& block) {
  TBuiltExam* built = BuiltExam(&exam);
  return built ? ScoreBlock(built->Exam(), block, LoaderOf(*built)) : 0;
}

std::string TScoringManager::ScoreReport(TExam& exam, const ItemLoader& load) {
  if (!exam.Scoring()) return {};
  ExamGuard hold(exam.Lock());
  TExamDayList& days = exam.Days();
  // Before the last day has ended, a placeholder is returned and nothing is logged.
  if (days.Count() == 0 || !days.Items(days.Count() - 1).ended()) return "<ScoreReport/>";

  int64_t total = 0, raw = 0;
  std::string body;
  for (int d = 0; d < days.Count(); ++d) {
    TExamDay& day = days.Items(d);
    for (int b = 0; b < day.BlockCount(); ++b) {
      TExamBlock& block = *day.Block(b);
      if (!block.scored()) continue;
      // Summed in 64 bits so large counts do not overflow int.
      int64_t t = static_cast<int64_t>(block.numRight()) + block.numWrong();
      // A block with no counts yet is scored now; if it still has none, it adds nothing and gets
      // no Block element.
      if (t == 0) {
        ScoreBlock(exam, block, load);
        t = static_cast<int64_t>(block.numRight()) + block.numWrong();
      }
      total += t;
      raw += block.numRight();
      if (t != 0)
        body += "<Block dayNumber=\"" + Num(d + 1) + "\"  blockNumber=\"" + Num(b + 1) + "\" numRight=\"" +
                Num(block.numRight()) + "\" total=\"" + Num(t) + "\" percentCorrect=\"" +
                PercentText(static_cast<double>(block.numRight()) / static_cast<double>(t) * 100.0) + "\"/>";
    }
  }
  const std::string examId = exam.ExamId();
  std::string xml;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The XML is copied and mu_ is released before CutScore and PassFail lock the non-recursive
    // mutex again.
    xml = nonScorableXml_;
  }
  // The cut score text is escaped as an attribute value.
  body += "<TDFCutScore rawScore=\"" + Num(raw) + "\" TDFCutScore=\"" + XmlAttr(CutScore(examId)) + "\"/>" +
          PassFail(raw, examId) + xml + "</ScoreReport>";
  // The percentage needs every block's total, so the opening tag is built after the body, e.g. raw
  // 30 of 40 gives "75"; a total of 0 gives "0".
  const std::string percent =
      total == 0 ? std::string("0") : PercentText(static_cast<double>(raw) / static_cast<double>(total) * 100.0);
  std::string report = "<ScoreReport percentCorrect=\"" + percent + "\">" + body;
  // Each call that gets this far writes a new ScoreReport record.
  exam.LogRecord(ScoreReportRecord(report));
  return report;
}

std::string TScoringManager::ScoreReport(IExam& exam) {
  TBuiltExam* built = BuiltExam(&exam);
  return built ? ScoreReport(built->Exam(), LoaderOf(*built)) : std::string();
}

}  // namespace zul
