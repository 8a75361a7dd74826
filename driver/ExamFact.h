#pragma once
// The exam factory: turns the exam definition into the exam with its days and blocks, and a
// block's item elements into items when the block is first needed. Medleys are read from the
// content pool and converted with the pool's stylesheets, which are compiled once and shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Block.h"
#include "ExamDef.h"
#include "Item.h"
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

class TExamFactory {
 public:
  explicit TExamFactory(FactoryContent content);
  ~TExamFactory();

  // Compiles the three conversion stylesheets. Raises XmlError when one cannot be read or
  // compiled.
  void LoadStylesheets();

  // Builds the items of a block element into a list of their own. An element of an unknown name
  // ends the list; any failure raises and leaves nothing built.
  BuiltItems BuildItems(const xmlNode* blockElement, ItemBuildContext& ctx) const;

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

  FactoryContent content_;
  std::shared_ptr<const Stylesheet> optionsStylesheet_;
  std::shared_ptr<const Stylesheet> contentStylesheet_;
  std::shared_ptr<const Stylesheet> itemStylesheet_;
};

// The medley's content name: its id, with ".xml" added unless the id already holds ".xml".
std::string MedleyContentName(const std::string& id);

}  // namespace zul
