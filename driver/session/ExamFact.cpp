#include "ExamFact.h"



#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "ExamError.h"
#include "MCQitem.h"
#include "MedleyForm.h"
#include "NoAnswerItem.h"
#include "AppPath.h"
#include "SafePath.h"
#include "ScoreMgr.h"
#include "StartupCheck.h"
#include "XmlText.h"

namespace zul {
namespace {

std::string PageBlockLabel(const TPageBlock& pb, int index) {
  return "page block \"" + pb.refid() + "\" (page " + std::to_string(index + 1) + ")";
}

bool AnyAnswerable(const TBasicItem& item) {
  for (int i = 0; i < item.PageCount(); ++i)
    if (item.pageBlocks().Items(i).answerable()) return true;
  return false;
}

}  // namespace

// One medley while it is converted: each build has its own, so builds on several threads share
// nothing but the compiled stylesheets.
struct TExamFactory::Medley {
  std::string id;
  XmlDoc doc;      // the medley, converted first when its root is U25163
  XmlDoc source;   // the medley as the pool holds it, when it was converted first
  XmlDoc options;  // its options document
  const xmlNode* sourceRoot() const { return xmlDocGetRootElement((source ? source : doc).get()); }
  const xmlNode* optionsRoot() const { return xmlDocGetRootElement(options.get()); }
};

std::string MedleyContentName(const std::string& id) {
  return id.find(".xml") == std::string::npos ? id + ".xml" : id;
}

namespace {

// The content manager's reads as the factory and the renderer use them.
ContentReader PoolResources(TContentManager* content) {
  return [content](const std::string& name) -> std::optional<std::string> {
    TContentManager* c = content ? content : ContentManager();
    if (!c) return std::nullopt;
    ContentStream s = c->GetResource(name);
    if (!s) return std::nullopt;
    return *s;
  };
}

ContentReader PoolXml(TContentManager* content) {
  return [content](const std::string& name) -> std::optional<std::string> {
    TContentManager* c = content ? content : ContentManager();
    if (!c) return std::nullopt;
    ContentStream s = c->GetXml(name);
    if (!s) return std::nullopt;
    return *s;
  };
}

}  // namespace

XmlDoc ReadExamMapRecord(std::string_view log) {
  const ExamMapRecord record = FindExamMapRecord(log);
  if (record.status == ExamMapRecord::kNone) throw XmlError("The outcome log holds no ExamMap record");
  if (record.status == ExamMapRecord::kIncomplete)
    throw XmlError("The ExamMap record of the outcome log is not complete");
  return ParseXml(record.text, "The ExamMap record of the outcome log");
}

int CountDayCases(const ExamDefinition& definition, int dayIndex) {
  const size_t index = dayIndex < 0 ? 0 : static_cast<size_t>(dayIndex);
  return index < definition.days.size() ? CountCaseTags(definition.days[index].node) : 0;
}

TExamFactory::TExamFactory(TTimerManager& timers)
    : TExamFactory(timers, FactoryContent{PoolXml(nullptr), PoolResources(nullptr), [] {
        TContentManager* c = ContentManager();
        return c ? c->Location() : std::string();
      }}) {
  // Every read of an exam uses pool mode 1.
  if (TContentManager* content = ContentManager()) content->SetPoolMode(1);
}

TExamFactory::TExamFactory(TTimerManager& timers, FactoryContent content)
    : timers_(timers), content_(std::move(content)) {}

TExamFactory::~TExamFactory() = default;

void TExamFactory::LoadStylesheets() {
  auto load = [this](const char* name) {
    std::optional<std::string> bytes = content_.resource(NormaliseContentName(name));
    if (!bytes) throw XmlError("Stylesheet " + NormaliseContentName(name) + " cannot be read");
    return Stylesheet::Compile(name, *bytes, content_.resource);
  };
  optionsStylesheet_ = load(kOptionsStylesheet);
  contentStylesheet_ = load(kContentStylesheet);
  itemStylesheet_ = load(kItemStylesheet);
  namesTested_.clear();
  for (const auto& s : {optionsStylesheet_, contentStylesheet_, itemStylesheet_}) namesTested_.merge(s->NamesTested());
}

TExamFactory::Medley TExamFactory::LoadMedley(const xmlNode* element) const {
  if (!optionsStylesheet_) throw ExamError("The item stylesheets are not loaded");
  Medley m;
  m.id = RequiredAttr(element, "id");
  const std::string name = MedleyContentName(m.id);
  std::optional<std::string> bytes = content_.xml(name);
  if (!bytes || bytes->empty()) {
    std::string where = content_.location ? content_.location() : std::string();
    if (where.empty()) where = "the content pool";
    throw ExamError(NodeName(element) + " " + m.id + ": " + name + (bytes ? " is missing or empty in " : " cannot be read from ") +
                    where);
  }
  m.doc = ParseXml(*bytes, name);
  if (NodeName(xmlDocGetRootElement(m.doc.get())) == "U25163") {
    XmlDoc converted = contentStylesheet_->TransformToDoc(m.doc.get());
    m.source = std::move(m.doc);
    m.doc = std::move(converted);
  }
  m.options = optionsStylesheet_->TransformToDoc(m.doc.get());
  return m;
}

std::unique_ptr<TBasicItem> TExamFactory::CreateItem(const xmlNode* element, ItemBuildContext& ctx) const {
  const std::string name = NodeName(element);
  if (name == "Medley") return CreateMedleyItem(element, ctx, nullptr);
  if (name == "QVSItem") {
    auto item = CreateQVSItem(element, ctx);
    ++ctx.caseSequence;
    return item;
  }
  if (name == "Display") {
    Medley m = LoadMedley(element);
    return CreateNoAnswerItem(element, ctx, m);
  }
  return nullptr;
}

MedleyFormReport TExamFactory::CheckMedley(const xmlNode* element) const {
  MedleyFormReport report;
  const std::string kind = NodeName(element);
  Medley m = LoadMedley(element);
  std::unique_ptr<TBasicItem> item;
  const std::optional<std::string> type = Attr(m.optionsRoot(), "type");
  if (kind == "Medley" && type && !KnownMedleyType(*type)) {
    report.faults.push_back("its options document's type is \"" + *type + "\", not a medley type (" +
                            MedleyTypeList() + ")");
  } else {
    try {
      ItemBuildContext ctx;
      item = kind == "Medley" ? CreateMedleyItem(element, ctx, &m) : CreateNoAnswerItem(element, ctx, m);
    } catch (const std::exception& failure) {
      std::string reason = failure.what();
      const std::string named = "Medley " + m.id + ": ";
      if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
      // A reading error names an element of the options document; its line would be one of the
      // stylesheet's, so it goes.
      if (reason.compare(0, 9, "Element <") == 0) {
        const size_t line = reason.find(" (line ");
        const size_t end = line == std::string::npos ? line : reason.find(')', line);
        if (end != std::string::npos && end < reason.find(':')) reason.erase(line, end + 1 - line);
        reason = "its options document: " + reason;
      }
      report.faults.push_back(reason);
    }
  }

  if (item) {
    // The option sets that list their options: those that carry an answer key.
    std::set<std::string> keyed;
    for (const xmlNode* set : ElementChildren(FindChild(m.optionsRoot(), "OptionSets")))
      if (Attr(set, "displayAnswer")) keyed.insert(Attr(set, "id").value_or(""));
    const TPageBlockList& pages = item->pageBlocks();
    if (pages.Count() == 0) report.faults.push_back("its options document lists no page block: the item has no page");
    std::set<std::string> refids;
    for (int i = 0; i < pages.Count(); ++i) {
      const TPageBlock& pb = pages.Items(i);
      const std::string page = PageBlockLabel(pb, i);
      if (!refids.insert(pb.refid()).second)
        report.faults.push_back(page + " has the refid of an earlier page block: its answer and marks would go there");
      if (pb.answerable() && !pb.answer())
        report.faults.push_back(page + " takes an answer but no option set of a known type is given for it");
      const auto* mcq = dynamic_cast<const TMCQAnswer*>(pb.answer());
      if (!mcq) continue;
      if (mcq->options().empty()) {
        // A key without options: the page's option table is empty, and the page cannot be answered.
        if (pb.answerable() && keyed.count(mcq->id()))
          report.faults.push_back(page + " takes an answer, but its option set \"" + mcq->id() +
                                  "\" gives an answer key and holds no option to choose");
        continue;
      }
      // With no response asked for and none allowed, choosing nothing is the right answer, whatever
      // the key says. A set that asks for a response and leaves out how many is checked as any.
      if (mcq->key().empty() || (mcq->maxResponses() == 0 && mcq->minResponses() == 0)) continue;
      std::string labels;
      bool named = false;
      for (const McqOption& o : mcq->options()) {
        labels += (labels.empty() ? "" : ", ") + o.label;
        if (!o.label.empty() && mcq->key().find(o.label) != std::string::npos) named = true;
      }
      if (!named)
        report.faults.push_back("the answer key \"" + mcq->key() + "\" of option set \"" + mcq->id() +
                                "\" names none of its options (" + labels + ")");
    }
  }

  // What the driver reads: the options document and the item XML.
  std::set<std::string> produced;
  ElementNamesOfTree(m.optionsRoot(), produced);
  try {
    ElementNamesOfText(item ? item->itemXml() : itemStylesheet_->TransformToString(m.doc.get()), produced);
  } catch (const std::exception&) {
    return report;  // without its item XML nothing can be said of what is passed over
  }
  report.unknown = PassedOverElements(m.sourceRoot(), namesTested_, produced);
  return report;
}

std::unique_ptr<TBasicItem> TExamFactory::CreateMedleyItem(const xmlNode* element, ItemBuildContext& ctx,
                                                           const Medley* prepared) const {
  Medley loaded;
  if (!prepared) {
    loaded = LoadMedley(element);
    prepared = &loaded;
  }
  const Medley& m = *prepared;
  // contextId: "0" when absent; empty leaves the item unscored; an even number scores it.
  bool unscored = true;
  const std::string contextId = Attr(element, "contextId").value_or("0");
  if (!contextId.empty()) unscored = ParseInt(element, "contextId", contextId) % 2 != 0;

  const xmlNode* root = m.optionsRoot();
  const std::string type = RequiredAttr(root, "type");
  if (!KnownMedleyType(type)) throw ExamError("Unhandled medley type:" + type);
  const xmlNode* optionSets = FindChild(root, "OptionSets");
  const xmlNode* pageBlocks = FindChild(root, "PageBlocks");
  if (ElementCount(optionSets) == 0) {
    // Without option sets the medley is a page set, unless it has a page to answer: then it can
    // be neither, and that is the medley's fault.
    int index = 0;
    for (const xmlNode* pb : ElementChildren(pageBlocks)) {
      if (RequiredBool(pb, "answerable"))
        throw ExamError("Medley " + m.id + ": page block \"" + RequiredAttr(pb, "refid") + "\" (page " +
                        std::to_string(index + 1) + ") takes an answer but the medley has no option set");
      ++index;
    }
    return CreateNoAnswerItem(element, ctx, m);
  }

  auto item = std::make_unique<TBasicMCQItem>();
  item->SetXslt(kItemPageStylesheet);
  item->SetId(RequiredAttr(element, "id"));
  item->SetMedleyId(RequiredAttr(root, "id"));
  item->SetSequential(type == "F");
  item->SetUnscored(unscored);
  item->SetHost(ctx.host);
  ReadPageBlocks(pageBlocks, *item, ctx);  // first, so that the answers find their pages
  ReadOptionSets(optionSets, *item);
  item->SetItemXml(itemStylesheet_->TransformToString(m.doc.get()));
  return item;
}

std::unique_ptr<TBasicItem> TExamFactory::CreateNoAnswerItem(const xmlNode* element, ItemBuildContext& ctx,
                                                             const Medley& m) const {
  auto item = std::make_unique<TNoAnswerItem>();
  item->SetXslt(kItemPageStylesheet);
  item->SetId(RequiredAttr(element, "id"));
  item->SetMedleyId(item->id());
  item->SetComplete(true);
  item->SetUnscored(true);
  item->SetHost(ctx.host);
  ReadPageBlocks(FindChild(m.optionsRoot(), "PageBlocks"), *item, ctx);
  if (AnyAnswerable(*item)) return CreateMedleyItem(element, ctx, &m);
  item->SetItemXml(itemStylesheet_->TransformToString(m.doc.get()));
  return item;
}

void TExamFactory::ReadPageBlocks(const xmlNode* list, TBasicItem& item, const ItemBuildContext& ctx) const {
  for (const xmlNode* e : ElementChildren(list)) {
    auto pb = std::make_unique<TPageBlock>();
    pb->SetRefid(RequiredAttr(e, "refid"));
    pb->SetAnswerable(RequiredBool(e, "answerable"));
    pb->SetPageIndex(RequiredInt(e, "pageIndex"));
    // Display names go into pages and records as they are: escaped once, here.
    std::string name = RequiredAttr(e, "displayName");
    if (ctx.runMode == 2) name = item.id() + "_" + pb->refid();
    pb->SetDisplayName(XmlAttr(name));
    item.pageBlocks().Add(std::move(pb));
  }
}

void TExamFactory::ReadOptionSets(const xmlNode* list, TBasicItem& item) const {
  for (const xmlNode* e : ElementChildren(list)) {
    const std::optional<std::string> type = Attr(e, "type");
    std::unique_ptr<TAnswer> answer;
    if (type == "list" || type == "table") {
      auto mcq = std::make_unique<TMCQAnswer>();
      mcq->SetId(RequiredAttr(e, "id"));
      mcq->SetMinResponses(OptionalInt(e, "minAnswers", true).value_or(0));
      mcq->SetMaxResponses(OptionalInt(e, "maxAnswers", true).value_or(0));
      if (std::optional<std::string> key = Attr(e, "displayAnswer")) {
        mcq->SetKey(*key);
        for (const xmlNode* option : ElementChildren(e)) mcq->AddOption(RequiredAttr(option, "label"));
      }
      answer = std::move(mcq);
    } else if (type == "freetext") {
      auto text = std::make_unique<TFreeTextAnswer>();
      text->SetId(RequiredAttr(e, "id"));
      text->SetSize(RequiredInt(e, "size"));
      answer = std::move(text);
    } else {
      continue;
    }
    TPageBlock* pb = item.pageBlocks().FindByRefid(answer->id());
    if (!pb)
      throw ExamError("Medley " + item.id() + ": the option set " + answer->id() + " belongs to no page");
    pb->SetAnswer(std::move(answer));
  }
}

std::unique_ptr<TBasicItem> TExamFactory::CreateQVSItem(const xmlNode* element, ItemBuildContext& ctx) const {
  auto item = std::make_unique<TQVSItem>();
  item->SetXslt(kItemPageStylesheet);
  item->SetId(RequiredAttr(element, "id"));
  item->SetMedleyId(item->id());
  if (ctx.blockRestart) RecountCaseNumber(item->id(), ctx);
  item->SetCaseNumber(static_cast<uint32_t>(ctx.caseSequence));
  item->SetCaseID(RequiredAttr(element, "caseID"));
  item->SetAlias(RequiredAttr(element, "poetAlias"));
  item->SetCaseTime(RequiredAttr(element, "caseTime"));
  const std::string warning = RequiredAttr(element, "warningTime");
  item->SetWarningTime(warning);
  // Minutes as milliseconds, cut to what the 32-bit field holds.
  const int64_t warningMs = warning.empty() ? 0 : int64_t{ParseInt(element, "warningTime", warning)} * 60 * 1000;
  item->SetAppWarningTime(static_cast<int>(std::clamp<int64_t>(warningMs, INT32_MIN, INT32_MAX)));
  item->SetOnLaunch(ctx.onLaunch);
  item->SetOrientation(ctx.runMode == kRunOrientation);
  item->ResultFileName(ctx.logDirectory);
  item->SetHost(ctx.host);
  item->SetCaseHost(ctx.caseHost);
  auto pb = std::make_unique<TPageBlock>();
  pb->SetPageIndex(1);
  pb->SetDisplayName("QVS");
  item->pageBlocks().Add(std::move(pb));
  return item;
}

void TExamFactory::RecountCaseNumber(const std::string& itemId, ItemBuildContext& ctx) {
  if (!ctx.daysNode) throw ExamError(kNoDayTags);
  const std::vector<xmlNode*> days = ElementChildren(ctx.daysNode);
  const size_t index = ctx.restartDay < 0 ? 0 : static_cast<size_t>(ctx.restartDay);
  if (index >= days.size()) return;
  // The case's 1-based position among the day's case items, by their place in the day's text.
  const std::string text = NodeXml(days[index]);
  const size_t at = text.find("id=\"" + itemId + "\"");
  int count = 0;
  if (at != std::string::npos)
    for (size_t p = text.find("<QVSItem"); p != std::string::npos && p <= at; p = text.find("<QVSItem", p + 1))
      ++count;
  ctx.caseSequence = count;
}

BuiltItems TExamFactory::BuildItems(const xmlNode* blockElement, ItemBuildContext& ctx) const {
  BuiltItems built;
  for (const xmlNode* e : BlockItemElements(blockElement)) {
    auto item = CreateItem(e, ctx);
    if (!item) break;  // an element of another name ends the block's items
    built.items.push_back(std::move(item));
  }
  built.minAnswered = OptionalInt(blockElement, "minAnswered", false);
  return built;
}

// ---- the built exam ------------------------------------------------------------------------------

TBuiltExam::TBuiltExam(TExamFactory& factory, std::shared_ptr<xmlDoc> definition)
    : factory_(factory),
      doc_(std::move(definition)),
      exam_(std::make_unique<TExam>(factory.Timers(), factory.Timers().Clock())) {}

TBuiltExam::~TBuiltExam() = default;

void TBuiltExam::SetOnDayExpired(std::function<void()> handler) {
  exam_->SetOnDayExpired([handler = std::move(handler)](TExam&) {
    if (handler) handler();
  });
}

void TBuiltExam::LoadBlockItems(TExamBlock& block) { factory_.LoadBlockItems(block, *this); }

uint32_t TBuiltExam::LaunchMinimumSeconds() const {
  const int32_t m = exam_->Timers().LaunchMinimum();
  return m > 0 ? static_cast<uint32_t>(m) : 0;
}

bool TBuiltExam::AtLastItem() const {
  TExamBlock* block = exam_->CurrentBlock();
  return !block || block->AtLastItem();
}

// ---- building the exam ------------------------------------------------------------------------

std::shared_ptr<xmlDoc> TExamFactory::LoadDefinition(IBuildHost& host, const std::string& name, uint8_t runMode,
                                                     const std::string& logPath, TExam& exam, bool& fromLog) {
  auto shared = [](XmlDoc doc) { return std::shared_ptr<xmlDoc>(doc.release(), XmlDocFree()); };
  fromLog = false;
  // A log that exists holds the definition of the run it records. The log is opened (and locked)
  // once; what it held is read from that one reading.
  if (!logPath.empty() && std::filesystem::exists(logPath)) {
    exam.OpenLog(logPath);
    if (exam.Logger().HasPreviousLog()) {
      fromLog = true;
      return shared(ReadExamMapRecord(exam.Logger().GetPreviousLog()));
    }
  }
  if (runMode == kRunOrientation && !std::filesystem::exists(name)) {
    ContentStream s = host.Content().GetResource(name);
    return shared(ParseXml(s ? *s : std::string(), "The exam definition " + name));
  }
  if (!std::filesystem::exists(name)) throw ExamError("Exam map not found");
  std::optional<std::string> text = ReadWholeFile(name);
  if (!text) throw ExamError("Exam map not found");
  return shared(ParseXml(*text, "The exam definition " + name));
}

void TExamFactory::ReadDays(TBuiltExam& built) {
  for (const DayDef& d : built.definition_.days) {
    auto day = std::make_unique<TExamDay>();
    day->SetNumber(d.number);
    day->SetDayTime(d.time);
    day->SetTotalTime(d.time + d.allocatedBreakTime);
    day->SetAllocatedBreakTime(d.allocatedBreakTime);
    day->SetDayTimed(d.timed);
    for (const BlockDef& b : d.blocks) {
      auto block = std::make_unique<TExamBlock>();
      block->SetId(b.id);
      block->SetCaption(b.caption);
      block->SetTime(b.time);
      block->SetDefinedTime(b.time);
      day->SetBlocksTime(day->blocksTime() + b.time);
      block->SetTimed(b.timed);
      block->SetBreakAfter(b.breakAfter);
      block->SetScored(b.scored);
      block->SetNumCases(b.numCases);
      if (b.numItems) block->SetNumItems(*b.numItems);
      block->SetNode(std::make_shared<const BlockNode>(BlockNode{built.doc_, b.node}));
      day->AddBlock(std::move(block));
    }
    built.exam_->AddDay(std::move(day));
  }
}

std::unique_ptr<TBuiltExam> TExamFactory::BuildExam(IBuildHost& host, const ExamBuildRequest& request) {
  try {
    TContentManager& content = host.Content();
    content.SetPoolMode(1);
    const uint8_t runMode = static_cast<uint8_t>(request.runMode);
    // 1. In orientation mode no outcome log is read or written.
    const std::string logPath = runMode == kRunOrientation ? std::string() : request.logPath;
    auto built = std::make_unique<TBuiltExam>(*this, nullptr);
    TExam& exam = built->Exam();
    exam.SetOnLogFailure([&host](const std::string& message) { host.ReportLogFailure(message); });
    exam.SetOnTerminate([&host] { host.Terminate(); });
    if (host.EncodeLog()) exam.Logger().SetEncoded(true);
    // The start's records reach the log only once the whole build has succeeded: a start that
    // fails (a log the restart cannot read, a launcher that does not answer) appends nothing.
    exam.Logger().Hold();

    // 2, 3. The definition: from the log, the -m file or, in orientation mode, the pool. It is
    // read whole before anything is written, so a definition that cannot be read leaves no trace.
    bool fromLog = false;
    built->doc_ = LoadDefinition(host, request.mapName, runMode, logPath, exam, fromLog);
    // A definition that a new log could not give back whole is refused before the log exists.
    if (!fromLog && !logPath.empty()) AsciiNamesOnly(xmlDocGetRootElement(built->doc_.get()), "The exam definition");
    built->definition_ = ReadExamDefinition(built->doc_.get());
    const ExamDefinition& def = built->definition_;
    built->logDirectory_ = host.LogDirectory();

    // 4 to 6.
    if (def.startup.envHres) host.SetScreenWidth(*def.startup.envHres);
    if (def.startup.envVres) host.SetScreenHeight(*def.startup.envVres);
    if (def.startup.envNumColors) host.SetColorCount(*def.startup.envNumColors);
    TExamSettings settings;
    settings.envHres = def.startup.envHres.value_or(0);
    settings.envVres = def.startup.envVres.value_or(0);
    settings.envColors = def.startup.envNumColors.value_or(0);
    if (def.settings.debugScript) content.SetCacheOn(false);
    if (def.schedulingId) host.SetSchedulingId(*def.schedulingId);

    // 8.
    settings.logPath = logPath;
    settings.runMode = runMode;
    settings.expectedDay = request.dayNumber;
    exam.ExamInfo().SchedulingId = request.scheduling;

    // 9. The settings, before the start, so that its exit timer has the shutdown time.
    const SettingsDef& s = def.settings;
    TTimerManager& timers = exam.Timers();
    settings.scoring = s.scoring;
    settings.margins = s.margins.value_or("");
    settings.allowBreaks = s.allowBreaks;
    timers.SetIdleTimeout(static_cast<uint32_t>(s.idleSeconds));
    timers.SetWarning(s.warningSeconds);
    timers.SetDayWarning(s.dayWarningSeconds);
    timers.SetBlockWarning(s.blockWarningSeconds);
    settings.exitSeconds = s.shutdownSeconds;
    settings.sameDayRestart = s.sameDayRestart;
    settings.flashMajorVer = s.flashMajorVer;
    settings.flashMinorVer = s.flashMinorVer;
    settings.featureBits = s.featureBits;
    settings.reportNegativeBreak = s.reportNegativeBreak;
    exam.Configure(settings);

    // What the exam will need of its content, looked up before anything is written: without a
    // page of its flow the exam cannot run, so start-up stops and says which.
    const bool orientationEndPage =
        runMode == kRunOrientation && std::filesystem::exists(AppPath() + kOrientationEndPage);
    const std::vector<std::string> missingPages = MissingFlowPages(content, def, orientationEndPage);
    if (!missingPages.empty()) {
      std::string list;
      for (const std::string& page : missingPages) list += (list.empty() ? "" : ", ") + page;
      throw StartupError("The exam cannot run: " + content.Location() + " lacks the pages it needs: " + list);
    }

    // 10, 11.
    PreloadContent(content);
    LoadStylesheets();
    // The pages' stylesheets too: one that does not compile would stop the exam at its first page.
    if (const std::vector<std::string> broken = PageStylesheetFaults(content_.resource, def); !broken.empty())
      throw StartupError(PageStylesheetMessage(broken));

    // Every medley is built once now, as its block would build it, so that an author's mistake
    // stops start-up with one message that names them all, rather than the candidate mid-exam.
    for (const std::string& line : UnreadDefinitionElements(def))
      std::fprintf(stderr, "ZUL: warning: the exam definition: %s\n", line.c_str());
    const MedleyCheck medleys = CheckExamMedleys(*this, def);
    for (const std::string& line : medleys.warnings) std::fprintf(stderr, "ZUL: warning: %s\n", line.c_str());
    if (!medleys.faults.empty()) throw StartupError(MedleyCheckMessage(medleys.faults));

    // Page building.
    ItemPageHooks hooks = seams_.pageHooks;
    hooks.readResource = content_.resource;
    hooks.localFiles = [&content] { return content.LocalFiles(); };
    TBuiltExam* b = built.get();
    hooks.rebuildBlockItems = [this, b](TExamBlock& block) { RebuildBlockItems(block, *b); };
    built->renderer_ = std::make_unique<TPageRenderer>(content_.resource, [&content] { return content.CacheOn(); });
    built->pages_ = std::make_unique<TItemPages>(exam, *built->renderer_, std::move(hooks));

    // Rules with an element that lacks an attribute stop start-up here, before the log is
    // opened; a file that cannot be read is told when the rules are loaded after the build.
    if (s.scoring) {
      std::string rules;
      try {
        rules = content.GetText(kScoreRulesName);
      } catch (const std::exception&) {
      }
      CheckScoreRules(rules);
    }

    // 12, 13.
    if (seams_.prepareExam) seams_.prepareExam(exam, host);
    exam.Start(def.id, def.authcode, logPath);
    exam.SetIdleSeconds(timers.IdleTimeout());

    // 14. A new log begins with the definition, as pure ASCII so that a restart reads back the
    // same definition whatever characters it holds.
    if (!fromLog && !exam.LogRecord(NodeXmlAscii(def.root))) throw ExamError(TFileLogger::kFailedText);

    // 15 (applications and surveys stay in the definition for their parts), 16.
    ReadDays(*built);

    // 17.
    if (seams_.examLaunched) seams_.examLaunched(*built);
    else exam.Reports().LogExamLaunched();
    if (seams_.restartScan) seams_.restartScan(*built);
    if (seams_.examStartup) {
      seams_.examStartup(*built, host);
    } else {
      const std::optional<int> restartDay = seams_.restartDay ? seams_.restartDay(*built) : std::nullopt;
      exam.LogRecord(ExamStartupRecord(
          exam.Reports().StartupValues(host.DriverVersion(), restartDay ? *restartDay + 1 : 1, &content), ""));
    }

    // 18.
    int dayIndex = 0;
    if (seams_.restartDay)
      if (std::optional<int> d = seams_.restartDay(*built)) dayIndex = *d;
    if (runMode == kRunPlayback) dayIndex = request.dayNumber - 1;
    exam.SetCaseCount(CountDayCases(def, dayIndex));
    if (!exam.Logger().Release()) throw ExamError(TFileLogger::kFailedText);
    return built;
  } catch (const StartupError&) {
    throw;
  } catch (const ScoreRulesError&) {
    throw;  // start-up stops on it (the data module)
  } catch (const std::exception& e) {
    host.ReportBuildFailure(e.what());
    return nullptr;
  }
}

// ---- a block's items ------------------------------------------------------------------------------

ItemBuildContext TExamFactory::MakeContext(TBuiltExam& built) {
  TExam& exam = built.Exam();
  ItemBuildContext ctx;
  ctx.runMode = exam.RunMode();
  ctx.caseSequence = exam.CaseSequence();
  ctx.daysNode = built.definition_.daysNode;
  ctx.logDirectory = built.logDirectory_;
  ctx.onLaunch = seams_.onLaunch;
  ctx.host = &built;
  ctx.caseHost = &built;
  if (seams_.restartPoint) seams_.restartPoint(exam, ctx);
  return ctx;
}

void TExamFactory::LoadBlockItems(TExamBlock& block, TBuiltExam& built) {
  TExam& exam = built.Exam();
  ItemBuildContext ctx;
  std::shared_ptr<const BlockNode> node;
  {
    ExamGuard lock(exam.Lock());
    if (block.itemsBuilt()) return;
    node = block.node();
    ctx = MakeContext(built);
  }
  if (!node || !node->element) throw ExamError("Block " + block.id() + " has no definition");
  // Built without the lock (unless the caller holds it): each build has its own documents.
  BuiltItems items = BuildItems(node->element, ctx);
  // The whole list goes into the block at once, under the lock, and only when no other build got
  // there first; a failed build has raised before and left the block as it was.
  ExamGuard lock(exam.Lock());
  if (block.itemsBuilt()) return;
  for (auto& item : items.items) block.AddItem(std::move(item));
  block.SetMinAnswered(items.minAnswered.value_or(block.numQuestions()));
  block.SetItemsBuilt(true);
  exam.SetCaseSequence(ctx.caseSequence);
}

void TExamFactory::RebuildBlockItems(TExamBlock& block, TBuiltExam& built) {
  {
    ExamGuard lock(built.Exam().Lock());
    block.Reset();
  }
  LoadBlockItems(block, built);
}

}  // namespace zul
