/*
 * Checks at start-up that an exam's content holds what its flow will need. FlowPages lists the
 * page and stylesheet names the flow may read, MissingFlowPages looks each up in the content
 * manager, PageStylesheetFaults compiles the page stylesheets through a content reader, and
 * CheckExamMedleys has the factory build each medley in every block. Each check yields one-line
 * faults; the two Message functions join a fault list into one text, empty when nothing failed. No
 * state is kept between calls.
 */
#include "StartupCheck.h"

#include <algorithm>

#include "ContentMgr.h"
#include "ExamFact.h"
#include "ExamFlow.h"
#include "ItemPages.h"
#include "Xslt.h"

namespace zul {

std::vector<std::string> FlowPages(const ExamDefinition& definition, bool orientationEndPage) {
  std::vector<std::string> pages = {kErrorPageName,
                                    kAuthenticationPage,
                                    ".\\html\\UnauthBreakPage.html",
                                    ".\\html\\PleaseWait.html",
                                    ".\\html\\BlockComplete.html",
                                    ".\\html\\BlockInComplete.html"};
  // The break and end-of-block pages are needed only when the settings allow breaks.
  if (definition.settings.allowBreaks) {
    pages.push_back(".\\html\\BreakPage.html");
    pages.push_back(".\\html\\EndBlock.html");
  }
  if (!orientationEndPage) pages.push_back(kShutdownPage);
  for (const char* stylesheet : {kOptionsStylesheet, kContentStylesheet, kItemStylesheet, kItemPageStylesheet,
                                 kItemContentStylesheet, kItemReviewStylesheet})
    pages.push_back(stylesheet);
  // The case stylesheet is listed only when the days node holds at least one case tag.
  if (definition.daysNode && CountCaseTags(definition.daysNode) > 0) pages.push_back(kCaseStylesheet);
  return pages;
}

std::vector<std::string> MissingFlowPages(TContentManager& content, const ExamDefinition& definition,
                                          bool orientationEndPage) {
  std::vector<std::string> missing;
  if (content.LocalFiles() || content.ResourceDllMode() || !content.CacheOn()) return missing;
  for (const std::string& page : FlowPages(definition, orientationEndPage)) {
    const std::string name = NormaliseContentName(page);
    // Names are compared after normalisation, so two spellings of one page are reported once.
    if (!content.HasItem(name) && std::find(missing.begin(), missing.end(), name) == missing.end())
      missing.push_back(name);
  }
  return missing;
}

std::vector<std::string> PageStylesheetFaults(const ContentReader& read, const ExamDefinition& definition) {
  std::vector<const char*> names = {kItemPageStylesheet, kItemContentStylesheet, kItemReviewStylesheet};
  if (definition.daysNode && CountCaseTags(definition.daysNode) > 0) names.push_back(kCaseStylesheet);
  std::vector<std::string> faults;
  for (const char* name : names) {
    const std::string key = NormaliseContentName(name);
    // With no reader every stylesheet is skipped, as is one the content lacks; those are left to
    // the page check.
    const std::optional<std::string> bytes = read ? read(key) : std::nullopt;
    if (!bytes) continue;
    try {
      // The reader is also handed to the compiler, which can read further content through it.
      Stylesheet::Compile(key, *bytes, read);
    } catch (const std::exception& failure) {
      // One line each: the compiler's messages joined.
      std::string line = failure.what();
      // Searching again from the replaced position works because "; " holds no newline: "a\nb\nc"
      // becomes "a; b; c".
      for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
        line.replace(at, 1, "; ");
      faults.push_back(line);
    }
  }
  return faults;
}

std::string PageStylesheetMessage(const std::vector<std::string>& faults) {
  if (faults.empty()) return {};
  std::string message = "The exam cannot run: its pages could not be shown:";
  for (const std::string& fault : faults) message += "\n  " + fault;
  return message;
}

MedleyCheck CheckExamMedleys(const TExamFactory& factory, const ExamDefinition& definition) {
  MedleyCheck check;
  for (const DayDef& day : definition.days)
    for (const BlockDef& block : day.blocks) {
      const std::vector<xmlNode*> elements = BlockItemElements(block.node);
      for (size_t i = 0; i < elements.size(); ++i) {
        const xmlNode* e = elements[i];
        const std::string kind = NodeName(e);
        // QVSItem elements are accepted as items but not built by this check.
        if (kind == "QVSItem") continue;
        if (kind != "Medley" && kind != "Display") {
          // The block's items end here: a misspelt item would silently cut the block short.
          const size_t left = elements.size() - i - 1;
          check.warnings.push_back("day " + day.number + ", block " + block.id + ": " + NodeLabel(e) +
                                   " is not an item (Medley, Display, QVSItem): the block's items end there" +
                                   (left == 0 ? std::string()
                                              : ", and the " + std::to_string(left) +
                                                    (left == 1 ? " element after it is" : " elements after it are") +
                                                    " left out"));
          break;
        }
        std::string where = "day " + day.number + ", block " + block.id + ": " + kind;
        const std::optional<std::string> id = Attr(e, "id");
        // An element without an id cannot be built, so it is reported as a fault and the loop
        // moves to the next element.
        if (!id) {
          check.faults.push_back(where + " " + NodeLabel(e) + " lacks the attribute \"id\"");
          continue;
        }
        where += " " + *id + ": ";
        try {
          const MedleyFormReport form = factory.CheckMedley(e);
          for (const std::string& fault : form.faults) check.faults.push_back(where + MedleyContentName(*id) + ": " + fault);
          for (const std::string& unknown : form.unknown)
            check.warnings.push_back(where + MedleyContentName(*id) + ": " + unknown);
        } catch (const std::exception& failure) {
          // The factory's own messages may begin with the medley's kind and id already.
          std::string reason = failure.what();
          const std::string named = kind + " " + *id + ": ";
          // For kind "Medley", id "Q4" and the message "Medley Q4: bad form", the line becomes
          // "day 1, block B1: Medley Q4: bad form" instead of naming the medley twice.
          if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
          check.faults.push_back(where + reason);
        }
      }
    }
  return check;
}

std::string MedleyCheckMessage(const std::vector<std::string>& faults) {
  if (faults.empty()) return {};
  // One fault takes the singular: "1 fault", but "3 faults".
  std::string message = "The exam cannot run: " + std::to_string(faults.size()) +
                        (faults.size() == 1 ? " fault" : " faults") + " in its medleys:";
  for (const std::string& fault : faults) message += "\n  " + fault;
  return message;
}

}  // namespace zul
