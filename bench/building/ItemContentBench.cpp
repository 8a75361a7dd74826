// GetItemContent for a 20 KB item with the compiled stylesheets cached (goal: under 1 ms p50),
// and the time the exam lock is held while the item document is assembled.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ExamFact.h"

namespace zul {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(ZUL_SOURCE_TREE) + "/content/pool/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Medley20K() {
  std::string stem;
  while (stem.size() < 19 * 1024)
    stem += "<p>The patient reports symptoms that began several days ago and have slowly become "
            "worse; the findings are recorded in the notes with the usual measurements.</p>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Medley id=\"BIG\" type=\"A\" title=\"t\">"
         "<Page refid=\"P1\" displayName=\"Question\"><Stem>" + stem +
         "<p>Choose one <Sym code=\"8226\"/></p></Stem><Choices type=\"list\" min=\"1\" max=\"1\" key=\"C\">"
         "<Choice label=\"A\">One</Choice><Choice label=\"B\">Two</Choice><Choice label=\"C\">Three</Choice>"
         "<Choice label=\"D\">Four</Choice><Choice label=\"E\">Five</Choice></Choices></Page></Medley>";
}

struct MapLibrary : IContentLibrary {
  std::map<std::string, std::string> items;
  void SetAccessKey(const std::string&) override {}
  void SelectDirectory(const std::string&) override {}
  void SelectPool(const std::string&, const std::string&) override {}
  std::string Read(const std::string& name, uint8_t, std::string&) override {
    auto it = items.find(NormaliseContentName(name));
    return it == items.end() ? std::string() : it->second;
  }
  Presence HasItem(const std::string& name, std::string&) override {
    return items.count(NormaliseContentName(name)) ? Presence::kPresent : Presence::kMissing;
  }
};

struct Host : IBuildHost, IContentHost {
  TContentManager* content = nullptr;
  TContentManager& Content() override { return *content; }
  void SetScreenWidth(int32_t) override {}
  void SetScreenHeight(int32_t) override {}
  void SetColorCount(int32_t) override {}
  void SetSchedulingId(const std::string&) override {}
  void ReportBuildFailure(const std::string& m) override { std::fprintf(stderr, "build: %s\n", m.c_str()); }
  void ReportLogFailure(const std::string&) override {}
  std::string LogDirectory() const override { return {}; }
  bool EncodeLog() const override { return false; }
  std::string DriverVersion() const override { return "0"; }
  void Terminate() override {}
  std::string BaseURL() const override { return "http://localhost:5080/"; }
  std::string PoolDirectory() const override { return {}; }
  void ReportContentError(const std::string&) override {}
  [[noreturn]] void HaltOnErrorPage(const std::string& r) override { throw std::runtime_error(r); }
  void AddTiming(const std::string&, double) override {}
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

int Run() {
  auto lib = std::make_unique<MapLibrary>();
  // The stylesheets, and the flow pages without which the exam does not start.
  for (const char* s : {"xslt/options.xslt", "xslt/generic_to_content.xsl", "xslt/zulconvert.xslt",
                        "xslt/KelmMedley.xslt", "xslt/BasicMCQItem.xslt", "xslt/itemreview.xslt",
                        "html/ErrorPage.html", "html/authenticate.html", "html/UnauthBreakPage.html",
                        "html/PleaseWait.html", "html/BlockComplete.html", "html/BlockInComplete.html",
                        "html/BreakPage.html", "html/EndBlock.html", "SHUTDOWN"})
    lib->items[s] = ReadSource(s);
  lib->items["BIG.xml"] = Medley20K();
  TContentManager content(std::move(lib), "", "/nonexistent/");
  Host host;
  host.content = &content;
  content.SetHost(&host);
  TTimerManager timers;
  TExamFactory factory(timers, FactoryContent{
      [&](const std::string& n) -> std::optional<std::string> {
        auto s = content.GetXml(n);
        if (!s) return std::nullopt;
        return *s;
      },
      [&](const std::string& n) -> std::optional<std::string> {
        auto s = content.GetResource(n);
        if (!s) return std::nullopt;
        return *s;
      }});
  const std::filesystem::path map = std::filesystem::temp_directory_path() / "zul_item_content_bench.xml";
  std::ofstream(map) << "<ExamMap id=\"B\" authcode=\"\"><StartupParameters envHres=\"\" envVres=\"\" envNumColors=\"\"/>"
                        "<Settings><IdleTimer value=\"600\"/><WarningTimer value=\"60\"/><FunctionToggle allowHighlight=\"1\" "
                        "allowStrikeout=\"1\" allowLabValues=\"1\" allowAnnotate=\"1\" allowMark=\"1\" allowCalculator=\"1\" "
                        "allowHelp=\"1\"/></Settings><Days><Day number=\"1\" time=\"60\" allocatedBreakTime=\"0\"><Blocks>"
                        "<Block id=\"B1\" caption=\"c\" time=\"60\"><Contents><Medley id=\"BIG\"/></Contents></Block>"
                        "</Blocks></Day></Days></ExamMap>";
  auto built = factory.BuildExam(host, ExamBuildRequest{map.string(), "", RunMode::Normal, 0, ""});
  std::filesystem::remove(map);
  if (!built) return 1;
  TExam& exam = built->Exam();
  exam.ReenterDay(0);
  TExamBlock& block = *exam.Days().Items(0).Block(0);
  exam.Days().Items(0).SetCurrentBlock(0);
  built->LoadBlockItems(block);
  block.SetOpen(true);
  block.SetCurrentItem(0);
  exam.CurrentItem()->Answer({{"id", "P1"}, {"P1", "B"}});
  exam.CurrentItem()->SetMarkup("P1_A,P1_D");

  const size_t page = built->Pages().GetItemContent().size();
  std::vector<double> total, locked;
  for (int i = 0; i < 3000; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::string html = built->Pages().GetItemContent();
    auto t1 = std::chrono::steady_clock::now();
    total.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // The part of GetItemContent done under the exam lock: header, state and item XML.
    auto l0 = std::chrono::steady_clock::now();
    {
      ExamGuard g(exam.Lock());
      std::string doc = built->Pages().GetItemHeader() + exam.CurrentItem()->StateXml() + built->Pages().GetItemXml();
      if (doc.empty()) return 1;
    }
    auto l1 = std::chrono::steady_clock::now();
    locked.push_back(std::chrono::duration<double, std::micro>(l1 - l0).count());
  }
  std::printf("GetItemContent, 20 KB item (%zu bytes of HTML), 3000 calls: p50 %.0f us, p99 %.0f us\n", page,
              Percentile(total, 0.5), Percentile(total, 0.99));
  std::printf("exam lock held while the item document is assembled: p50 %.1f us, p99 %.1f us\n",
              Percentile(locked, 0.5), Percentile(locked, 0.99));
  return 0;
}

}  // namespace
}  // namespace zul

int main() { return zul::Run(); }
