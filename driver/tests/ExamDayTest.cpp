#include <gtest/gtest.h>

#include "ExamDay.h"

namespace zul {
namespace {

std::unique_ptr<TExamBlock> MakeBlock(const std::string& id, const std::string& caption, int time,
                                      int numItems, int numCases) {
  auto b = std::make_unique<TExamBlock>();
  b->SetId(id);
  b->SetCaption(caption);
  b->SetDefinedTime(time);
  b->SetTime(time / 2);  // a restart's remaining time is not what the map shows
  b->SetNumItems(numItems);
  b->SetNumCases(numCases);
  return b;
}

// Three blocks: a plain one, one with cases, one without an item count.
std::unique_ptr<TExamDay> MakeDay() {
  auto day = std::make_unique<TExamDay>();
  day->AddBlock(MakeBlock("B1", "Part &amp; One", 3600, 10, 0));
  day->AddBlock(MakeBlock("B2", "Cases", 1800, 2, 2));
  day->AddBlock(MakeBlock("B3", "Last", -1, 0, 0));
  return day;
}

TEST(ExamDay, StartsBeforeItsFirstBlock) {
  TExamDay day;
  EXPECT_EQ(day.currentBlock(), -1);
  EXPECT_EQ(day.CurrentBlock(), nullptr);
  EXPECT_FALSE(day.ended() || day.isTimed());
  EXPECT_EQ(day.BlockMapXml(0, 1, {}), "<BlockMap currentBlock=\"-1\" totalBlocks=\"0\"></BlockMap>");
}

TEST(ExamDay, BlockMap) {
  const std::string b1 = "<Block index=\"0\" id=\"B1\" name=\"Part &amp; One\" blockTime=\"3600\" complete=\"";
  const std::string b1End = "\" numItems=\"10\"/>";
  const std::string b2 = "<Block index=\"1\" id=\"B2\" name=\"Cases\" blockTime=\"1800\" complete=\"";
  const std::string b2End = "\" numCases=\"2\" numItems=\"2\"/>";
  const std::string b3 = "<Block index=\"2\" id=\"B3\" name=\"Last\" blockTime=\"4294967295\" complete=\"false\" numItems=\"\"/>";
  const std::string survey = "<Block index=\"\" id=\"Say &quot;hi&quot;\" name=\"Say &quot;hi&quot;\" blockTime=\"\" complete=\"false\" numItems=\"\"/>";
  struct Case {
    const char* name;
    int current;
    bool open;  // of the current block
    int dayIndex, dayCount;
    std::string surveyUrl;
    std::string xml;
  };
  const Case cases[] = {
      {"before the first block", -1, false, 0, 1, "",
       "<BlockMap currentBlock=\"-1\" totalBlocks=\"3\">" + b1 + "false" + b1End + b2 + "false" + b2End + b3 + "</BlockMap>"},
      {"second block open", 1, true, 0, 1, "",
       "<BlockMap currentBlock=\"1\" totalBlocks=\"3\">" + b1 + "true" + b1End + b2 + "false" + b2End + b3 + "</BlockMap>"},
      {"second block closed", 1, false, 0, 1, "",
       "<BlockMap currentBlock=\"1\" totalBlocks=\"3\">" + b1 + "true" + b1End + b2 + "true" + b2End + b3 + "</BlockMap>"},
      {"survey row on the last day", -1, false, 1, 2, "https://survey",
       "<BlockMap currentBlock=\"-1\" totalBlocks=\"3\">" + b1 + "false" + b1End + b2 + "false" + b2End + b3 + survey + "</BlockMap>"},
      {"no survey row on another day", -1, false, 0, 2, "https://survey",
       "<BlockMap currentBlock=\"-1\" totalBlocks=\"3\">" + b1 + "false" + b1End + b2 + "false" + b2End + b3 + "</BlockMap>"},
  };
  for (const auto& c : cases) {
    auto day = MakeDay();
    day->SetCurrentBlock(c.current);
    if (c.current >= 0) day->Block(c.current)->SetOpen(c.open);
    EXPECT_EQ(day->BlockMapXml(c.dayIndex, c.dayCount, {c.surveyUrl, "Say \"hi\""}), c.xml) << c.name;
  }
  // Without a URL there is no survey row, whatever the day.
  auto day = MakeDay();
  EXPECT_EQ(day->BlockMapXml(0, 1, {}).find("index=\"\""), std::string::npos);
  EXPECT_EQ(BlockMapSurvey{}.displayName, "Survey");
}

TEST(ExamDay, BlockLookups) {
  auto day = MakeDay();
  EXPECT_EQ(day->Block(5), nullptr);
  EXPECT_EQ(day->Block(3), nullptr);
  EXPECT_EQ(day->Block(2)->GetId(), "B3");
  EXPECT_THROW(day->Block(-1), std::out_of_range);
  for (int current : {-1, 3, 7}) {
    day->SetCurrentBlock(current);
    EXPECT_EQ(day->CurrentBlock(), nullptr) << current;
  }
  day->SetCurrentBlock(0);
  EXPECT_EQ(day->CurrentBlock(), day->Block(0));

  TExamDayList days;
  EXPECT_EQ(days.Add(std::move(day)), 0);
  EXPECT_EQ(days.Add(std::make_unique<TExamDay>()), 1);
  EXPECT_EQ(days.Items(0).BlockCount(), 3);
  EXPECT_THROW(days.Items(2), std::out_of_range);
  EXPECT_THROW(days.Items(-1), std::out_of_range);
}

}  // namespace
}  // namespace zul
