// What the start-up medley check costs: every medley an exam names, read from a sealed pool and
// built as its block would build it. The sample exam on the sample pool, and an exam of 300
// items (the sample's medleys copied under new ids) in six blocks (goal: under 100 ms).
// Prints p50 and the largest of the runs, in milliseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ContentPool.h"
#include "ExamDef.h"
#include "ExamFact.h"
#include "StartupCheck.h"
#include "TimerMgr.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The 300-item exam: six blocks of fifty medleys.
std::string LargeExam() {
  std::string days;
  for (int b = 0; b < 6; ++b) {
    days += "<Block id=\"B" + std::to_string(b + 1) + "\" caption=\"b\" time=\"3600\" istimed=\"true\"><Contents>";
    for (int i = 0; i < 50; ++i) days += "<Medley id=\"C" + std::to_string(b * 50 + i) + "\"/>";
    days += "</Contents></Block>";
  }
  return "<ExamMap id=\"LARGE\" authcode=\"\"><StartupParameters envHres=\"\" envVres=\"\" envNumColors=\"\"/>"
         "<Settings><IdleTimer value=\"900\"/><WarningTimer value=\"60\"/><FunctionToggle allowStrikeout=\"true\" "
         "allowLabValues=\"false\" allowAnnotate=\"true\" allowMark=\"true\" allowCalculator=\"false\" "
         "allowHelp=\"false\"/></Settings><Days><Day number=\"1\" time=\"36000\" allocatedBreakTime=\"600\" "
         "istimed=\"true\"><Blocks>" + days + "</Blocks></Day></Days></ExamMap>";
}

void Measure(const char* what, const zul::TExamFactory& factory, const std::string& definitionText, int rounds) {
  zul::XmlDoc doc = zul::ParseXml(definitionText);
  const zul::ExamDefinition definition = zul::ReadExamDefinition(doc.get());
  std::vector<double> ms;
  size_t faults = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    faults = zul::CheckExamMedleys(factory, definition).faults.size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("medley check, %s: p50 %.2f ms, max %.2f ms (%zu faults, %d rounds)\n", what, ms[ms.size() / 2],
              ms.back(), faults, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = ZUL_SOURCE_TREE;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fs::path poolPath = fs::temp_directory_path() / ("medley-check-bench-" + std::to_string(::getpid()) + ".res");
  const std::string key = "bench access key";

  // The sample pool's items, and 300 copies of its question medleys.
  std::string error;
  auto writer = zul::PoolWriter::Create(poolPath.string(), key, &error);
  if (!writer) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const fs::path pool = source / "content/pool";
  for (const auto& f : fs::recursive_directory_iterator(pool))
    if (f.is_regular_file()) writer->Add(f.path().lexically_relative(pool).generic_string(), ReadFile(f.path()), 0, &error);
  const char* medleys[] = {"M1001", "M1002", "M1003", "M1004", "M1005", "M1006", "G3001"};
  for (int i = 0; i < 300; ++i) {
    const std::string from = medleys[i % 7], id = "C" + std::to_string(i);
    writer->Add(id + ".xml", Replace(ReadFile(pool / (from + ".xml")), "id=\"" + from + "\"", "id=\"" + id + "\""), 0,
                &error);
  }
  if (!writer->Finish(&error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

  auto reader = zul::PoolReader::Open(poolPath.string(), key, &error);
  fs::remove(poolPath);
  if (!reader) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  auto read = [&reader](const std::string& name) -> std::optional<std::string> {
    std::vector<uint8_t> bytes;
    std::string why;
    if (reader->Read(zul::NormaliseContentName(name), &bytes, &why) != zul::PoolReader::Status::kOk) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  };
  zul::TTimerManager timers;
  zul::TExamFactory factory(timers, zul::FactoryContent{read, read, [] { return std::string("the bench pool"); }});
  factory.LoadStylesheets();
  Measure("sample exam", factory, ReadFile(source / "content/exams/SampleExam.xml"), rounds);
  Measure("300 items", factory, LargeExam(), rounds);
  return 0;
}
