#pragma once
// The pages of a block: the item document (header, state, content) and the three ways it becomes
// a page: the item page for the navigation commands, the item's content for "item_content", and
// the block's item review; the first page of a started day; the reload of a block's items while
// content is authored as local files.
#include <functional>
#include <string>

#include "Exam.h"
#include "PageRenderer.h"

namespace zul {

// Content names of the page stylesheets.
inline constexpr const char* kItemContentStylesheet = "xslt\\KelmMedley.xslt";
inline constexpr const char* kCaseStylesheet = "xslt\\orbita.xslt";
inline constexpr const char* kItemReviewStylesheet = ".\\xslt\\itemreview.xslt";
inline constexpr const char* kNoCurrentItem = "ERROR: The block does not have defined item.";

// What page building uses of the parts around it. Each has a default that stands until the part
// that owns it is built (see TItemPages::TItemPages).
struct ItemPageHooks {
  ContentReader readResource;                    // the content manager's cached resource read
  std::function<bool()> localFiles;              // the content manager's local-files mode
  std::function<void()> clearPageReady;          // log playback's page-ready flag
  std::function<void(const std::string&)> showItemXml;   // the debug window's memos
  std::function<void(const std::string&)> showItemHtml;
  std::function<void(TExamBlock&)> rebuildBlockItems;    // the factory's RebuildBlockItems
};

class TItemPages {
 public:
  // The tools, the item review, the authentication page, the idle timer and the StatusCommand
  // record are the exam's own; hooks left empty do nothing.
  TItemPages(TExam& exam, TPageRenderer& renderer, ItemPageHooks hooks);

  // The header of the item document: lines ended by CR LF. The caller holds the exam lock.
  // ExamError when there is no current item.
  std::string GetItemHeader();
  // The feature attributes of the header, one line without its line end.
  std::string GetFeatureAttributes();
  // The current item's XML without its declaration; ExamError without a current item.
  std::string GetItemXml();
  // The "item_content" page. Raises what its steps raise.
  std::string GetItemContent();
  // The page of the navigation commands: the block-end page past the block's end, else the
  // current item's page, else empty.
  std::string GetPage();
  std::string GetItemReviewPage();
  std::string GetStartedPage();
  // Rebuilds the current block's items (local-files mode only) and keeps the current item.
  bool ReloadBlock();

  TPageRenderer& Renderer() { return renderer_; }

 private:
  std::string ItemDocumentStart(TBasicItem& item);

  TExam& exam_;
  TPageRenderer& renderer_;
  ItemPageHooks hooks_;
};

}  // namespace zul
