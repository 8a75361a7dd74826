#include "ExamFact.h"

#include "ExamError.h"
#include "MCQitem.h"
#include "NoAnswerItem.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr const char* kMedleyTypes[] = {"A", "G", "AP", "F", "B", "K", "R", "RP", "E"};

bool KnownMedleyType(const std::string& type) {
  for (const char* t : kMedleyTypes)
    if (type == t) return true;
  return false;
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
  XmlDoc doc;      // the medley, in the content form
  XmlDoc options;  // its options document
  const xmlNode* optionsRoot() const { return xmlDocGetRootElement(options.get()); }
};

std::string MedleyContentName(const std::string& id) {
  return id.find(".xml") == std::string::npos ? id + ".xml" : id;
}

TExamFactory::TExamFactory(FactoryContent content) : content_(std::move(content)) {}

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
}

TExamFactory::Medley TExamFactory::LoadMedley(const xmlNode* element) const {
  if (!optionsStylesheet_) throw ExamError("The item stylesheets are not loaded");
  Medley m;
  m.id = RequiredAttr(element, "id");
  const std::string name = MedleyContentName(m.id);
  std::optional<std::string> bytes = content_.xml(name);
  if (!bytes) throw ExamError("The content of item " + m.id + " cannot be read");
  m.doc = ParseXml(*bytes, name);
  if (NodeName(xmlDocGetRootElement(m.doc.get())) == "U25163")
    m.doc = contentStylesheet_->TransformToDoc(m.doc.get());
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
    for (const xmlNode* pb : ElementChildren(pageBlocks))
      if (RequiredBool(pb, "answerable"))
        throw ExamError("Medley " + m.id + " has a page to answer (" + RequiredAttr(pb, "refid") +
                        ") but no option set");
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
  item->SetAppWarningTime(warning.empty() ? 0 : ParseInt(element, "warningTime", warning) * 60 * 1000);
  item->SetOnLaunch(ctx.onLaunch);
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

}  // namespace zul
