#pragma once
// The exam factory: turns the exam definition into the exam with its days and blocks, and a
// block's item elements into items when the block is first needed. Medleys are read from the
// content pool and converted with the pool's stylesheets, which are compiled once and shared.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Block.h"
#include "ContentMgr.h"
#include "DriverInterfaces.h"
#include "Exam.h"
#include "ExamDef.h"
#include "Item.h"
#include "MedleyForm.h"
#include "ItemPages.h"
#include "PageRenderer.h"
#include "QVSItem.h"
#include "Xslt.h"

namespace zul {

// A block's element of the exam definition; it keeps the definition document alive.
struct BlockNode {
  std::shared_ptr<xmlDoc> doc;
  xmlNode* element = nullptr;
};

// Content names of the conversion stylesheets.
inline constexpr const char* kOptionsStylesheet = ".\\xslt\\options.xslt";
inline constexpr const char* kContentStylesheet = ".\\xslt\\generic_to_content.xsl";
inline constexpr const char* kItemStylesheet = ".\\xslt\\zulconvert.xslt";
inline constexpr const char* kItemPageStylesheet = ".\\xslt\\BasicMCQItem.xslt";

// The content reads the factory makes: medleys uncached, stylesheets through the cache. Each gives
// nothing after a failure the content manager has already reported.
struct FactoryContent {
  ContentReader xml;
  ContentReader resource;
  // Where the content comes from, for messages ("the content pool ..."); may be empty.
  std::function<std::string()> location = {};
};

// What building a block's items needs of the session, copied in before the build and the case
// count read back after it, so that a build touches no shared state until it is committed.
struct ItemBuildContext {
  uint8_t runMode = 0;
  int caseSequence = 1;       // running number of case items, advanced by each one built
  bool blockRestart = false;  // the restart point reopens a block
  int restartDay = 0;
  const xmlNode* daysNode = nullptr;
  std::string logDirectory;
  TBasicItem::LaunchHandler onLaunch;
  ItemHost* host = nullptr;
  const ICaseHost* caseHost = nullptr;
};

// Items built for one block, not yet in it.
struct BuiltItems {
  std::vector<std::unique_ptr<TBasicItem>> items;
  std::optional<int32_t> minAnswered;  // the block element's attribute
};

// What building the exam needs of the data module.
class IBuildHost {
 public:
  virtual ~IBuildHost() = default;
  virtual TContentManager& Content() = 0;
  virtual void SetScreenWidth(int32_t n) = 0;
  virtual void SetScreenHeight(int32_t n) = 0;
  virtual void SetColorCount(int32_t n) = 0;
  virtual void SetSchedulingId(const std::string& id) = 0;
  // The failure's message becomes the pending error text and the browser shows the error page.
  virtual void ReportBuildFailure(const std::string& message) = 0;
  // The exam's logger failed: its message on the error page.
  virtual void ReportLogFailure(const std::string& message) = 0;
  virtual std::string LogDirectory() const = 0;
  virtual bool EncodeLog() const = 0;
  virtual std::string DriverVersion() const = 0;
  // The message loop ends (the exit timer ran out).
  virtual void Terminate() = 0;
};

class TExamFactory;

// The built exam as the data module holds it: the session with the definition its blocks are
// built from, its page renderer and its page building.
class TBuiltExam final : public IExam, private IOutcomeRecords, private ItemHost, private ICaseHost {
 public:
  // The exam runs on the factory's timer manager and its clock.
  TBuiltExam(TExamFactory& factory, std::shared_ptr<xmlDoc> definition);
  ~TBuiltExam() override;

  TExam& Exam() { return *exam_; }
  TItemPages& Pages() { return *pages_; }
  TPageRenderer& Renderer() { return *renderer_; }
  const ExamDefinition& Definition() const { return definition_; }
  // Builds the block's items when they are not built yet (see TExamFactory::LoadBlockItems).
  void LoadBlockItems(TExamBlock& block);

  // IExam
  void SetExamURL(const std::string& baseURL) override { exam_->SetExamURL(baseURL); }
  void SetOnDayExpired(std::function<void()> handler) override;
  uint32_t FeatureBits() const override { return exam_->FeatureBits(); }
  void SetFeatureBits(uint32_t bits) override { exam_->SetFeatureBits(static_cast<uint16_t>(bits)); }
  IOutcomeRecords& Records() override { return *this; }
  TBuiltExam* Built() override { return this; }

 private:
  friend class TExamFactory;
  // IOutcomeRecords
  std::string PositionAttributes() override { return exam_->GetPositionAttributes(); }
  void Write(const std::string& record) override { exam_->LogRecord(record); }
  // ItemHost: an item's error is recorded as the error page would record it.
  void ReportError(const std::string& message) override { exam_->LogError(message); }
  // ICaseHost
  uint32_t BlockTimeRemaining() const override { return exam_->Timers().BlockTimeRemaining(); }
  uint32_t DayTimeRemaining() const override { return exam_->Timers().DayTimeRemaining(); }
  uint32_t LaunchMinimumSeconds() const override;
  int CaseCount() const override { return exam_->CaseCount(); }
  bool AtLastItem() const override;

  TExamFactory& factory_;
  std::shared_ptr<xmlDoc> doc_;
  ExamDefinition definition_;
  std::string logDirectory_;
  std::unique_ptr<TExam> exam_;
  std::unique_ptr<TPageRenderer> renderer_;
  std::unique_ptr<TItemPages> pages_;
};

// The built exam behind the data module's exam reference; null for any other.
inline TBuiltExam* BuiltExam(IExam* exam) { return exam ? exam->Built() : nullptr; }

// Steps of the build that belong to other parts of the driver (the session records, the restart
// scan, the launcher callbacks, the item application launch). Each has a default that stands
// until its part is built.
struct BuildSeams {
  // The ExamLaunched record; by default date and time stamp.
  std::function<void(TBuiltExam&)> examLaunched;
  // The restart scan of the previous log; by default none.
  std::function<void(TBuiltExam&)> restartScan;
  // The ExamStartup record; by default its attributes without the workstation information.
  std::function<void(TBuiltExam&, IBuildHost&)> examStartup;
  // The day whose case items are counted: the restart point's day when there is one.
  std::function<std::optional<int>(TBuiltExam&)> restartDay;
  // Whether the restart point reopens a block, and its day (for the case numbers).
  std::function<void(TExam&, ItemBuildContext&)> restartPoint;
  // The exam's item-application launch, given to case items.
  TBasicItem::LaunchHandler onLaunch;
  // Set on the exam before it starts (the launcher callbacks).
  std::function<void(TExam&, IBuildHost&)> prepareExam;
  // Page building's hooks (see ItemPageHooks); readResource, localFiles and rebuildBlockItems are
  // filled in by the factory.
  ItemPageHooks pageHooks;
};

class TExamFactory {
 public:
  // timers: the timer manager every exam of this factory runs on. Reads through the content
  // manager of the build (the global one for the driver), or through content.
  explicit TExamFactory(TTimerManager& timers);
  TExamFactory(TTimerManager& timers, FactoryContent content);
  ~TExamFactory();

  BuildSeams& Seams() { return seams_; }
  TTimerManager& Timers() { return timers_; }

  // The exam from its definition, in the order of the exam build; null after the failure's
  // message went to the host's error page.
  std::unique_ptr<TBuiltExam> BuildExam(IBuildHost& host, const ExamBuildRequest& request);

  // Builds the block's items once: the items are built into a list of their own, without the exam
  // lock, and added to the block whole under it (or not at all when the build fails, or when
  // another thread has built them meanwhile). Raises what the build raises.
  void LoadBlockItems(TExamBlock& block, TBuiltExam& exam);
  // Empties the block and builds its items again.
  void RebuildBlockItems(TExamBlock& block, TBuiltExam& exam);

  // Compiles the three conversion stylesheets. Raises XmlError when one cannot be read or
  // compiled.
  void LoadStylesheets();

  // Builds the items of a block element into a list of their own. An element of an unknown name
  // ends the list; any failure raises and leaves nothing built.
  BuiltItems BuildItems(const xmlNode* blockElement, ItemBuildContext& ctx) const;

  // Builds the item of a Medley or Display element as CreateItem does and keeps nothing: the
  // medley is read, converted with the pool's stylesheets and made into an item with its item
  // document. Raises what that build raises. Then judges what the converted documents gave, in
  // the driver's own terms: the report's faults are what leaves the item broken though it built
  // (an answerable page block without an option set, a refid that two page blocks share, an
  // answer key that names none of its options, no page block at all); its unknown elements are
  // those of the medley that the pool's stylesheets pass over.
  MedleyFormReport CheckMedley(const xmlNode* element) const;

  // One item element: null for an element of an unknown name. Raises when the medley cannot be
  // read, does not convert, or does not make an item.
  std::unique_ptr<TBasicItem> CreateItem(const xmlNode* element, ItemBuildContext& ctx) const;

 private:
  struct Medley;  // one medley's documents while it is converted
  std::unique_ptr<TBasicItem> CreateMedleyItem(const xmlNode* element, ItemBuildContext& ctx,
                                               const Medley* prepared) const;
  std::unique_ptr<TBasicItem> CreateNoAnswerItem(const xmlNode* element, ItemBuildContext& ctx,
                                                 const Medley& medley) const;
  std::unique_ptr<TBasicItem> CreateQVSItem(const xmlNode* element, ItemBuildContext& ctx) const;
  Medley LoadMedley(const xmlNode* element) const;
  void ReadPageBlocks(const xmlNode* pageBlocks, TBasicItem& item, const ItemBuildContext& ctx) const;
  void ReadOptionSets(const xmlNode* optionSets, TBasicItem& item) const;
  static void RecountCaseNumber(const std::string& itemId, ItemBuildContext& ctx);

  std::shared_ptr<xmlDoc> LoadDefinition(IBuildHost& host, const std::string& name, uint8_t runMode,
                                         const std::string& logPath, TExam& exam, bool& fromLog);
  void ReadDays(TBuiltExam& built);
  ItemBuildContext MakeContext(TBuiltExam& built);

  TTimerManager& timers_;
  FactoryContent content_;
  BuildSeams seams_;
  std::shared_ptr<const Stylesheet> optionsStylesheet_;
  std::shared_ptr<const Stylesheet> contentStylesheet_;
  std::shared_ptr<const Stylesheet> itemStylesheet_;
  // The names the three conversion stylesheets' expressions test (see Stylesheet::NamesTested).
  std::set<std::string> namesTested_;
};

// The medley's content name: its id, with ".xml" added unless the id already holds ".xml".
std::string MedleyContentName(const std::string& id);

// The exam definition as the first record of an outcome log holds it: only that record is read,
// so a damaged later record cannot keep the exam from being built. previousLog is the log's text
// wrapped in "<log>" and "</log>". Raises XmlError when there is no whole ExamMap record.
XmlDoc ReadExamMapRecord(std::string_view previousLog);

// Number of "<QVSItem" texts in the definition of day dayIndex (a negative index counts as 0; an
// index past the days gives 0).
int CountDayCases(const ExamDefinition& definition, int dayIndex);

}  // namespace zul
