#pragma once
// A small exam for the item-operation and report tests: one day of two blocks, a fixed clock
// (22:27:09.045 UTC on 14 November 2023, locale "C"), its own timer manager on a private main
// context (no tick ever runs), and a real outcome log in a temporary folder.
//
// Block 0 ("B0", timed, 1800 s): "Q1" (question set, pages p1 and p2, keys "B" and "AC"),
// "N1" (no-answer page n1), "Q<2&\"" (question set, page p3, key "A"). Block 1 ("B1"): "m-Q3",
// "Q3". Day 0 is current, block 0 open on Q1's first page.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Exam.h"
#include "FakeClock.h"
#include "MCQitem.h"
#include "NoAnswerItem.h"
#include "RecordXml.h"
#include "TestSupport.h"
#include "XmlText.h"

namespace zul::test {

inline std::unique_ptr<TPageBlock> QuestionPage(const std::string& refid, int seq, const std::string& key,
                                                int maxResponses) {
  auto page = std::make_unique<TPageBlock>();
  page->SetRefid(refid);
  page->SetPageIndex(seq);
  page->SetAnswerable(true);
  auto answer = std::make_unique<TMCQAnswer>();
  answer->SetId(refid);
  answer->SetKey(key);
  answer->SetMaxResponses(maxResponses);
  answer->SetMinResponses(1);
  for (const char* label : {"A", "B", "C"}) answer->AddOption(label);
  page->SetAnswer(std::move(answer));
  return page;
}

inline std::unique_ptr<TBasicItem> Question(const std::string& id, const std::string& medley,
                                            std::vector<std::unique_ptr<TPageBlock>> pages) {
  auto item = std::make_unique<TBasicMCQItem>();
  item->SetId(id);
  item->SetMedleyId(medley);
  for (auto& p : pages) item->pageBlocks().Add(std::move(p));
  return item;
}

inline std::unique_ptr<TBasicItem> NoAnswer(const std::string& id, const std::string& refid) {
  auto item = std::make_unique<TNoAnswerItem>();
  item->SetId(id);
  item->SetMedleyId("m-" + id);
  auto page = std::make_unique<TPageBlock>();
  page->SetRefid(refid);
  page->SetPageIndex(1);
  item->pageBlocks().Add(std::move(page));
  return item;
}

inline std::unique_ptr<TExamBlock> SampleBlock0() {
  auto b = std::make_unique<TExamBlock>();
  b->SetId("B0");
  b->SetTimed(true);
  b->SetTime(1800);
  b->SetDefinedTime(1800);
  std::vector<std::unique_ptr<TPageBlock>> q1;
  q1.push_back(QuestionPage("p1", 1, "B", 1));
  q1.push_back(QuestionPage("p2", 2, "AC", 2));
  b->AddItem(Question("Q1", "m-Q1", std::move(q1)));
  b->AddItem(NoAnswer("N1", "n1"));
  std::vector<std::unique_ptr<TPageBlock>> q2;
  q2.push_back(QuestionPage("p3", 1, "A", 1));
  b->AddItem(Question("Q<2&\"", "m-Q2", std::move(q2)));
  return b;
}

class ExamFixture : public ::testing::Test {
 protected:
  ExamFixture() : ctx_(g_main_context_new()), timers_(clock_, ctx_) {
    setenv("TZ", "UTC", 1);
    tzset();
    SetLogLocale("C");
    clock_.SetWallMs(1700000829045);  // 22:27:09.045 UTC
    exam_ = std::make_unique<TExam>(timers_, clock_);
    exam_->Start("E1", "", LogPath());
    auto day = std::make_unique<TExamDay>();
    day->SetNumber("1");
    day->SetDayTimed(true);
    day->SetDayTime(3600);
    day->SetBlocksTime(3600);
    day->SetTotalTime(4200);
    day->AddBlock(SampleBlock0());
    auto b1 = std::make_unique<TExamBlock>();
    b1->SetId("B1");
    b1->SetDefinedTime(1800);
    b1->AddItem(NoAnswer("m-Q3", "x"));
    b1->AddItem(NoAnswer("Q3", "y"));
    day->AddBlock(std::move(b1));
    day->SetCurrentBlock(0);
    exam_->AddDay(std::move(day));
    exam_->ReenterDay(0);
    Block().SetOpen(true);
    exam_->Items().SetHooks({[this] { return Header(); }, [this](const std::string& m) { errors_.push_back(m); }});
  }
  ~ExamFixture() override {
    exam_.reset();
    g_main_context_unref(ctx_);
  }

  std::string LogPath() const { return dir_.Path() + "outcome.log"; }
  TExamDay& Day() { return exam_->Days().Items(0); }
  TExamBlock& Block() { return *Day().Block(0); }
  TBasicItem& ItemAt(int i) { return Block().ItemList().Items(i); }
  TMCQAnswer& AnswerOf(int item, int page) {
    return dynamic_cast<TMCQAnswer&>(*ItemAt(item).pageBlocks().Items(page).answer());
  }
  std::vector<std::string> Checked(int item, int page) {
    std::vector<std::string> out;
    for (const auto& o : AnswerOf(item, page).options())
      if (o.checked) out.push_back(o.label);
    return out;
  }

  // A stand-in item header: what the page building would describe, after the change.
  std::string Header() {
    TBasicItem* item = exam_->CurrentItem();
    const TPageBlock& page = item->pageBlocks().Items(item->pageIndex());
    return "<Item id=\"" + XmlAttr(item->id()) + "\" page=\"" + std::to_string(item->pageIndex()) +
           "\" marked=\"" + BoolText(page.marked()) + "\" annotationMode=\"" +
           BoolText(exam_->Items().AnnotationMode()) + "\" >";
  }

  ParsedLog Log() const { return ParseLogText(ReadFile(LogPath())); }
  std::vector<std::string> RecordNames() const {
    ParsedLog log = Log();
    std::vector<std::string> names;
    for (size_t i = 0; i < log.records.size(); ++i) names.push_back(log.Name(i));
    return names;
  }

  TempDir dir_;
  FakeClock clock_;
  GMainContext* ctx_;
  TTimerManager timers_;
  std::unique_ptr<TExam> exam_;
  std::vector<std::string> errors_;
};

}  // namespace zul::test
