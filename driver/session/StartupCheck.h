#pragma once
// What an exam needs of its content, checked at start-up before anything is written: the pages
// and stylesheets its flow will show (looked up by name), and every medley it names (built).
#include <string>
#include <vector>

#include "ContentMgr.h"
#include "ExamDef.h"
#include "ExamFact.h"
#include "Xslt.h"

namespace zul {

// The pages and stylesheets the exam's flow may need, as the driver names them when it reads
// them. orientationEndPage: the orientation end page is a file beside the program, so the pool's
// end page is not needed.
std::vector<std::string> FlowPages(const ExamDefinition& definition, bool orientationEndPage);

// Those of the flow's pages that the content lacks, as content names ("html/BreakPage.html").
// Empty while resources are read from files rather than the pool (the local and debug modes).
std::vector<std::string> MissingFlowPages(TContentManager& content, const ExamDefinition& definition,
                                          bool orientationEndPage);

// The stylesheets the exam's pages are rendered with (the item page, its content, the item review
// and, with case items, the case page), each compiled as the renderer compiles it: one line for
// each that does not compile, naming it with the compiler's message (its file and line). One the
// content lacks is left to the pages' check.
std::vector<std::string> PageStylesheetFaults(const ContentReader& read, const ExamDefinition& definition);
// The one message that names every page stylesheet that does not compile; empty when none.
std::string PageStylesheetMessage(const std::vector<std::string>& faults);

// Every medley the definition's days name, built as the factory builds it when its block opens
// (read from the content, checked against its form, converted, made into an item with its item
// document) and then dropped. Each fault and warning is one line that begins with where the
// medley stands: "day 1, block B1: Medley Q4: ...".
struct MedleyCheck {
  std::vector<std::string> faults;    // medleys that would not build, or not as they are written
  std::vector<std::string> warnings;  // elements a medley's form does not know
};
MedleyCheck CheckExamMedleys(const TExamFactory& factory, const ExamDefinition& definition);

// The one message that names every medley that fails; empty when none does.
std::string MedleyCheckMessage(const std::vector<std::string>& faults);

}  // namespace zul
