// Block build time for blocks of 10, 50 and 200 medleys of 5 to 50 KB, converted with the sample
// pool's stylesheets (goal: under 1 ms per medley).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ExamFact.h"

namespace zul {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(ZUL_SOURCE_TREE) + "/content/pool/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A single-question medley of about `kb` kilobytes: a long case text and five options.
std::string MakeMedley(const std::string& id, int kb) {
  std::string stem;
  const std::string sentence =
      "<p>The patient reports symptoms that began several days ago and have slowly become worse; "
      "the examination findings are recorded in the notes with the usual measurements.</p>";
  while (static_cast<int>(stem.size()) < kb * 1024 - 600) stem += sentence;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Medley id=\"" + id + "\" type=\"A\" title=\"t\">"
         "<Page refid=\"P1\" displayName=\"Question\"><Stem>" + stem +
         "</Stem><Choices type=\"list\" min=\"1\" max=\"1\" key=\"C\">"
         "<Choice label=\"A\">One</Choice><Choice label=\"B\">Two</Choice><Choice label=\"C\">Three</Choice>"
         "<Choice label=\"D\">Four</Choice><Choice label=\"E\">Five</Choice></Choices></Page></Medley>";
}

struct Pool {
  std::map<std::string, std::string> items;
  Pool() {
    for (const char* s : {"xslt/options.xslt", "xslt/generic_to_content.xsl", "xslt/zulconvert.xslt"})
      items[s] = ReadSource(s);
    const int sizes[] = {5, 10, 20, 35, 50};
    for (int i = 0; i < 200; ++i) items["B" + std::to_string(i) + ".xml"] = MakeMedley("B" + std::to_string(i), sizes[i % 5]);
  }
  ContentReader Reader() {
    return [this](const std::string& name) -> std::optional<std::string> {
      auto it = items.find(NormaliseContentName(name));
      if (it == items.end()) return std::nullopt;
      return it->second;
    };
  }
};

void BM_BlockBuild(benchmark::State& state) {
  static Pool pool;
  TTimerManager timers;
  TExamFactory factory(timers, FactoryContent{pool.Reader(), pool.Reader()});
  factory.LoadStylesheets();
  const int n = static_cast<int>(state.range(0));
  std::string block = "<Block><Contents>";
  for (int i = 0; i < n; ++i) block += "<Medley id=\"B" + std::to_string(i) + "\"/>";
  block += "</Contents></Block>";
  XmlDoc doc = ParseXml(block);
  for (auto _ : state) {
    ItemBuildContext ctx;
    BuiltItems built = factory.BuildItems(xmlDocGetRootElement(doc.get()), ctx);
    benchmark::DoNotOptimize(built.items.data());
  }
  state.counters["per_medley"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlockBuild)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zul

BENCHMARK_MAIN();
