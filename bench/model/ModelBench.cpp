// Time to write the state XML of every item and the review of a 40-item block with 3 pages per
// item, each page a five-option question. Goal: under 50 us per item.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Block.h"
#include "MCQitem.h"

namespace {

constexpr int kItems = 40;
constexpr int kPages = 3;

std::unique_ptr<zul::TExamBlock> MakeBlock() {
  auto block = std::make_unique<zul::TExamBlock>();
  block->SetId("BLOCK1");
  for (int i = 0; i < kItems; ++i) {
    auto item = std::make_unique<zul::TBasicMCQItem>();
    item->SetId("ITEM" + std::to_string(i));
    item->SetMedleyId("MEDLEY" + std::to_string(i));
    for (int p = 0; p < kPages; ++p) {
      const std::string refid = "Q" + std::to_string(p);
      auto pb = std::make_unique<zul::TPageBlock>();
      pb->SetRefid(refid);
      pb->SetPageIndex(p + 1);
      pb->SetAnswerable(true);
      pb->SetDisplayName("Question " + std::to_string(i * kPages + p + 1));
      auto answer = std::make_unique<zul::TMCQAnswer>();
      answer->SetId(refid);
      answer->SetMinResponses(1);
      answer->SetMaxResponses(1);
      answer->SetKey("C");
      for (const char* label : {"A", "B", "C", "D", "E"}) answer->AddOption(label);
      pb->SetAnswer(std::move(answer));
      item->pageBlocks().Add(std::move(pb));
    }
    item->Answer({{"id", "Q1"}, {"Q1", "B"}});
    item->SetAnnotation("Q2", "check the <units> & the dose");
    item->ToggleMark("Q0");
    block->AddItem(std::move(item));
  }
  return block;
}

void BM_StateXmlAllItems(benchmark::State& state) {
  auto block = MakeBlock();
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kItems; ++i) {
      std::string xml = block->ItemList().Items(i).StateXml();
      bytes += xml.size();
      benchmark::DoNotOptimize(xml);
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StateXmlAllItems)->Unit(benchmark::kMicrosecond);

void BM_BlockReviewXml(benchmark::State& state) {
  auto block = MakeBlock();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string xml = block->ReviewXml();
    bytes += xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BlockReviewXml)->Unit(benchmark::kMicrosecond);

// Both texts for the whole block, as the item page and the item review ask for them.
void BM_StateAndReviewPerBlock(benchmark::State& state) {
  auto block = MakeBlock();
  for (auto _ : state) {
    for (int i = 0; i < kItems; ++i) benchmark::DoNotOptimize(block->ItemList().Items(i).StateXml());
    benchmark::DoNotOptimize(block->ReviewXml());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  // Seconds per item (printed with its unit prefix, e.g. "1.5u").
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(kItems) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StateAndReviewPerBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
