#pragma once
// What an exam needs of its content, looked up at start-up before anything is written: the pages
// and stylesheets its flow will show, and the content of every item. A look-up per name, nothing
// read or built.
#include <string>
#include <vector>

#include "ContentMgr.h"
#include "ExamDef.h"

namespace zul {

// The pages and stylesheets the exam's flow may need, as the driver names them when it reads
// them. orientationEndPage: the orientation end page is a file beside the program, so the pool's
// end page is not needed.
std::vector<std::string> FlowPages(const ExamDefinition& definition, bool orientationEndPage);

// Those of the flow's pages that the content lacks, as content names ("html/BreakPage.html").
// Empty while resources are read from files rather than the pool (the local and debug modes).
std::vector<std::string> MissingFlowPages(TContentManager& content, const ExamDefinition& definition,
                                          bool orientationEndPage);

// One line for every item of the exam whose content the content lacks, in exam order
// ("day 1, block D1B1: Medley M9999 has no content: M9999.xml is not in the content pool ...").
std::vector<std::string> MissingItemContent(TContentManager& content, const ExamDefinition& definition);

}  // namespace zul
