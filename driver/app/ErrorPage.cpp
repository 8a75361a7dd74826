/*
 * Builds the error page by loading the page resource and putting the HTML-escaped reason in place
 * of $ERROR$. It also logs the reason, writes an ERROR record while an exam exists and, when
 * asked, stops the exam timers. If the page resource cannot be read, HaltOnErrorPage ends the
 * program with kExitNoErrorPage.
 */
#include "ErrorPage.h"

#include <cstdio>

#include "CommandRecords.h"
#include "ContentMgr.h"
#include "DriverInterfaces.h"
#include "ProgramEnds.h"
#include "RunningExam.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {

std::string TErrorPage::Page(const std::string& message, bool stopTimers) {
  ContentStream page;
  // A read exception and a missing page both end the program, because no error can be shown
  // without the page.
  try {
    page = content_.GetResource(kErrorPageName);
  } catch (const std::exception& e) {
    HaltOnErrorPage(e.what());
  }
  if (!page) HaltOnErrorPage(std::string(kErrorPageName) + " is missing");
  std::string text = *page;
  // Every error has its reason: the page's or the driver's own words, never an empty one.
  const std::string reason = message.empty() ? std::string(kNoReasonGiven) : message;
  ReplaceAll(text, "$ERROR$", HtmlEscape(reason), false);
  std::fprintf(stderr, "ZUL: error page: %s\n", LogText(reason).c_str());
  if (IExam* exam = exam_.Get()) {
    IOutcomeRecords& records = exam->Records();
    records.Write(ErrorRecord(records.PositionAttributes(), reason));
  }
  // The timers stop only when the caller asks and a timer manager was given.
  if (stopTimers && timers_) timers_->StopExamTimers();
  return text;
}

void TErrorPage::HaltOnErrorPage(const std::string& reason) {
  std::fprintf(stderr, "ZUL: the error page cannot be read, the program ends: %s\n", LogText(reason).c_str());
  ends_.Halt(kExitNoErrorPage);
}

}  // namespace zul
