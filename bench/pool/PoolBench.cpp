// Time of one SWMProc read from a keyed pool, by item size and kind: "text" items compress and
// are inflated on read, "binary" items are stored as they are. Both are authenticated and
// decrypted on every read (the library keeps no cache; the driver's content manager does).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ContentPool.h"
#include "TestSupport.h"
#include "swm.h"

namespace {

const char* kKey = "benchmark access key";
const size_t kSizes[] = {1024, 100 * 1024, 2 * 1024 * 1024};

std::string TextItem(size_t n) {
  std::mt19937 gen(3);
  const char* words[] = {"<tr><td>", "Sodium", "Potassium", "</td><td>", "136-145", "mEq/L", "</td></tr>\n",
                         "<span class=\"x\">", "medley", "item", "answer", "block"};
  std::string s;
  while (s.size() < n) s += words[gen() % 12];
  s.resize(n);
  return s;
}

std::string BinaryItem(size_t n) {
  std::mt19937 gen(4);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Pool {
  zul::test::TempDir dir;
  Pool() {
    std::string error;
    auto w = zul::PoolWriter::Create(dir.Path() + "pool.res", kKey, &error);
    for (size_t n : kSizes) {
      w->Add("text/" + std::to_string(n), TextItem(n), 0, &error);
      w->Add("binary/" + std::to_string(n), BinaryItem(n), 0, &error);
    }
    w->Finish(&error);
    init3(kKey);
    init2(dir.Path().c_str());
    init1("pool", "res");
  }
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

void Read(benchmark::State& state, const char* kind) {
  ThePool();
  std::string name = std::string(kind) + "/" + std::to_string(state.range(0));
  const uint8_t* buf = nullptr;
  if (SWMProc(name.c_str(), 1, &buf) != state.range(0)) state.SkipWithError(SWMLastError());
  for (auto _ : state) {
    int32_t n = SWMProc(name.c_str(), 1, &buf);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReadText(benchmark::State& state) { Read(state, "text"); }
void BM_ReadBinary(benchmark::State& state) { Read(state, "binary"); }

BENCHMARK(BM_ReadText)->Arg(1024)->Arg(100 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBinary)->Arg(1024)->Arg(100 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
