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
  if (definition.settings.allowBreaks) {
    pages.push_back(".\\html\\BreakPage.html");
    pages.push_back(".\\html\\EndBlock.html");
  }
  if (!orientationEndPage) pages.push_back(kShutdownPage);
  for (const char* stylesheet : {kOptionsStylesheet, kContentStylesheet, kItemStylesheet, kItemPageStylesheet,
                                 kItemContentStylesheet, kItemReviewStylesheet})
    pages.push_back(stylesheet);
  if (definition.daysNode && CountCaseTags(definition.daysNode) > 0) pages.push_back(kCaseStylesheet);
  return pages;
}

std::vector<std::string> MissingFlowPages(TContentManager& content, const ExamDefinition& definition,
                                          bool orientationEndPage) {
  std::vector<std::string> missing;
  if (content.LocalFiles() || content.ResourceDllMode() || !content.CacheOn()) return missing;
  for (const std::string& page : FlowPages(definition, orientationEndPage)) {
    const std::string name = NormaliseContentName(page);
    if (!content.HasItem(name) && std::find(missing.begin(), missing.end(), name) == missing.end())
      missing.push_back(name);
  }
  return missing;
}

std::vector<std::string> MissingItemContent(TContentManager& content, const ExamDefinition& definition) {
  std::vector<std::string> lines;
  const std::string where = content.Location();
  for (const DayDef& day : definition.days)
    for (const BlockDef& block : day.blocks)
      for (const xmlNode* e : BlockItemElements(block.node)) {
        const std::string kind = NodeName(e);
        if (kind == "QVSItem") continue;
        if (kind != "Medley" && kind != "Display") break;  // the block's items end here
        const std::optional<std::string> id = Attr(e, "id");
        if (!id) continue;  // the block's build names what is wrong with it
        const std::string name = MedleyContentName(*id);
        if (!content.HasItem(name))
          lines.push_back("day " + day.number + ", block " + block.id + ": " + kind + " " + *id +
                          " has no content: " + name + " is not in " + where);
      }
  return lines;
}

}  // namespace zul
