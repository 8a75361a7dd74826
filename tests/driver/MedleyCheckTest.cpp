// zulpool check-exam and the real driver's start-up on every row of the medley-check table
// (tests/support/MedleyCheckRows.h): a pool of the row's vocabulary holding the row's medley and
// stylesheets, and an exam whose one block names the medley. Both say the same, line for line:
// the same warnings and the same message of faults; an exam without a fault starts (the driver
// reaches its start page, check-exam exits 0), one with a fault does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <sstream>

#include "MedleyCheckRows.h"
#include "ZulFixture.h"

namespace zul::test {
namespace {

::testing::Environment* const kDisplay = ::testing::AddGlobalTestEnvironment(new KeepDisplayOpen);

std::map<std::string, std::string> PoolItems(const MedleyCheckRow& row) {
  const std::string root = std::string(std::getenv("ZUL_SOURCE_DIR")) + "/content/pool/";
  std::map<std::string, std::string> items;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file()) items[f.path().string().substr(root.size())] = ReadFile(f.path().string());
  if (row.vocabulary == Vocabulary::kSecond)
    for (const auto& [name, text] : SecondPoolStylesheets()) items[name] = text;
  for (const auto& [name, text] : row.items) items[name] = text;
  items["Q1.xml"] = row.medley;
  return items;
}

std::string Exam(const MedleyCheckRow& row) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ExamMap id=\"CHECK\" authcode=\"\">\n"
         "  <StartupParameters envHres=\"\" envVres=\"\" envNumColors=\"\"/>\n"
         "  <Settings><AllowBreaks value=\"false\"/><IdleTimer value=\"900\"/><WarningTimer value=\"60\"/>\n"
         "    <FunctionToggle allowHighlight=\"true\" allowStrikeout=\"true\" allowLabValues=\"false\"\n"
         "        allowAnnotate=\"false\" allowMark=\"true\" allowCalculator=\"false\" allowHelp=\"false\"/>\n"
         "  </Settings>\n"
         "  <Days><Day number=\"1\" time=\"3600\" allocatedBreakTime=\"0\" istimed=\"true\"><Blocks>\n"
         "    <Block id=\"B1\" caption=\"Block 1\" time=\"1800\" istimed=\"true\" isScorable=\"true\"><Contents>\n"
         "      <" + row.kind + " id=\"Q1\"/>\n"
         "    </Contents></Block>\n"
         "  </Blocks></Day></Days>\n"
         "</ExamMap>\n";
}

// The lines a row must give, without the program's prefix.
std::vector<std::string> Expected(const MedleyCheckRow& row) {
  const std::string where = "day 1, block B1: " + row.kind + " Q1: ";
  std::vector<std::string> lines;
  for (const std::string& unknown : row.unknown) lines.push_back("warning: " + where + "Q1.xml: " + unknown);
  if (!row.faults.empty()) {
    lines.push_back("The exam cannot run: " + std::to_string(row.faults.size()) +
                    (row.faults.size() == 1 ? " fault" : " faults") + " in its medleys:");
    for (const std::string& fault : row.faults)
      lines.push_back("  " + where +
                      (fault.rfind("raised: ", 0) == 0 ? fault.substr(8) : "Q1.xml: " + fault));
  }
  return lines;
}

// From a program's stderr: its warnings and its message that the exam cannot run (with the
// message's own lines), without the prefix; the page stylesheets' message first, as the driver
// stops on it before it looks at the medleys.
std::vector<std::string> Said(const std::string& err, const std::string& prefix) {
  std::vector<std::string> warnings, pages, medleys;
  std::vector<std::string>* message = nullptr;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (message && line.rfind("  ", 0) == 0) {
      message->push_back(line);
      continue;
    }
    message = nullptr;
    if (line.rfind(prefix + "warning: ", 0) == 0) {
      warnings.push_back(line.substr(prefix.size()));
    } else if (line.rfind(prefix + "The exam cannot run: ", 0) == 0) {
      message = line.find("in its medleys") != std::string::npos ? &medleys : &pages;
      message->push_back(line.substr(prefix.size()));
    }
  }
  warnings.insert(warnings.end(), pages.begin(), pages.end());
  warnings.insert(warnings.end(), medleys.begin(), medleys.end());
  return warnings;
}

struct Outcome {
  std::optional<int> checkExit;
  std::string checkErr;
  bool started = false;
  bool stopped = false;
  std::string driverErr;
};

Outcome RunRow(const MedleyCheckRow& row) {
  Outcome o;
  ZulSetup setup(BuildDir() + "/driver/ZUL", PoolItems(row));
  setup.Dir().Write("app/Exam.xml", Exam(row));
  Environment env = CurrentEnvironment();
  env.erase("ZUL_SETTINGS");
  const RunResult check = RunProgram({BuildDir() + "/tools/zulpool", "check-exam", "--settings", setup.SettingsFile(),
                                      setup.App() + "Exam.xml", setup.PoolDir() + "pool.res"},
                                     env, milliseconds(60000));
  o.checkExit = check.exitCode;
  o.checkErr = check.err;

  int port;
  Zul zul(setup, StandardArgs(setup, port, {"-NODWL", "-l", setup.Top() + "outcome.log"}));
  // The driver either reaches its start page or stops with its message; the message is written
  // whole once its last line is there (the same count of lines as check-exam's).
  const size_t lines = Said(check.err, "zulpool: ").size();
  WaitUntil(
      [&] {
        const std::string err = zul.Stderr();
        o.started = err.find("ZUL: start page ") != std::string::npos;
        o.stopped = err.find("ZUL: The exam cannot run: ") != std::string::npos && Said(err, "ZUL: ").size() >= lines;
        return o.started || o.stopped || zul.Process().Wait(milliseconds(0)).has_value();
      },
      milliseconds(90000));
  o.driverErr = zul.Stderr();
  zul.Process().Kill();
  return o;
}

TEST(MedleyCheck, CheckExamAndStartUpSayTheSameOnEveryRow) {
  const std::vector<MedleyCheckRow> rows = MedleyCheckRows();
  // Four rows at a time, each with its own program folder, pool and port.
  std::vector<Outcome> outcomes(rows.size());
  for (size_t first = 0; first < rows.size(); first += 4) {
    std::vector<std::future<Outcome>> running;
    for (size_t i = first; i < std::min(rows.size(), first + 4); ++i)
      running.push_back(std::async(std::launch::async, RunRow, std::cref(rows[i])));
    for (size_t i = first; i < std::min(rows.size(), first + 4); ++i) outcomes[i] = running[i - first].get();
  }

  for (size_t i = 0; i < rows.size(); ++i) {
    const MedleyCheckRow& row = rows[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(row.what);
    const bool fault = !row.faults.empty() || !row.pageStylesheetFault.empty();
    EXPECT_EQ(o.checkExit, fault ? 1 : 0) << o.checkErr;
    EXPECT_EQ(o.started, !fault) << o.driverErr;
    EXPECT_EQ(o.stopped, fault) << o.driverErr;
    const std::vector<std::string> check = Said(o.checkErr, "zulpool: ");
    EXPECT_EQ(Said(o.driverErr, "ZUL: "), check) << "check-exam:\n" << o.checkErr << "\ndriver:\n" << o.driverErr;
    if (row.pageStylesheetFault.empty()) {
      EXPECT_EQ(check, Expected(row)) << o.checkErr;
    } else {
      // The page stylesheet's message: one line naming it, with where it fails.
      ASSERT_EQ(check.size(), 2u) << o.checkErr;
      EXPECT_EQ(check[0], "The exam cannot run: its pages could not be shown:");
      for (const std::string& part : row.pageStylesheetFault) EXPECT_NE(check[1].find(part), std::string::npos) << check[1];
    }
  }
}

}  // namespace
}  // namespace zul::test
