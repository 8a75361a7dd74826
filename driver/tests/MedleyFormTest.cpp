// A medley judged by what its pool's stylesheets make of it: faults are what the converted
// documents show broken in the driver's own terms; warnings name the elements the stylesheets
// pass over. Each row of the medley-check table (tests/support/MedleyCheckRows.h) runs through the
// sample pool's stylesheets or through those of the second test pool (tests/secondpool), whose
// medleys share no name with the sample's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExamFact.h"
#include "MedleyCheckRows.h"
#include "MedleyForm.h"
#include "StartupCheck.h"
#include "XmlDom.h"
#include "support/SamplePool.h"

namespace zul {
namespace {

TEST(MedleyForm, JudgedByWhatThePoolsStylesheetsMakeOfIt) {
  for (const test::MedleyCheckRow& row : test::MedleyCheckRows()) {
    SCOPED_TRACE(row.what);
    test::SamplePool pool;
    pool.overrides["Q1.xml"] = row.medley;
    if (row.vocabulary == test::Vocabulary::kSecond)
      for (const auto& [name, text] : test::SecondPoolStylesheets()) pool.overrides[name] = text;
    for (const auto& [name, text] : row.items) pool.overrides[name] = text;
    TTimerManager timers;
    TExamFactory factory(timers, FactoryContent{pool.Reader(), pool.Reader()});
    factory.LoadStylesheets();
    XmlDoc element = ParseXml("<" + row.kind + " id='Q1'/>");
    MedleyFormReport report;
    try {
      report = factory.CheckMedley(xmlDocGetRootElement(element.get()));
    } catch (const std::exception& e) {
      report.faults.push_back(std::string("raised: ") + e.what());
    }
    EXPECT_EQ(report.faults, row.faults);
    EXPECT_EQ(report.unknown, row.unknown);

    // The page stylesheets, compiled as start-up compiles them.
    const std::vector<std::string> pages = PageStylesheetFaults(pool.Reader(), ExamDefinition{});
    if (row.pageStylesheetFault.empty()) {
      EXPECT_EQ(pages, std::vector<std::string>{});
    } else {
      ASSERT_EQ(pages.size(), 1u);
      for (const std::string& part : row.pageStylesheetFault) EXPECT_NE(pages[0].find(part), std::string::npos) << pages[0];
    }
  }
}

}  // namespace
}  // namespace zul
