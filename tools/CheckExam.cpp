/*
 * Reads an exam definition file, parses it and runs the driver's start-up checks against a content
 * pool, printing each message on stderr and returning 0 or 1 as the exit code. Missing flow pages
 * are gathered into one line first. A factory built over the pool then loads its stylesheets and
 * serves the page-stylesheet and medley checks. Every check runs even after an earlier one fails,
 * so all faults come out in one pass, and the success line goes to stdout only when none failed.
 * Any exception becomes a single stderr line and exit code 1.
 */
#include "CheckExam.h"

#include <iostream>

#include "ExamDef.h"
#include "ExamFact.h"
#include "SafePath.h"
#include "StartupCheck.h"
#include "TimerMgr.h"
#include "Xslt.h"

namespace {

// The pool's item of that name; nullopt when it cannot be read, or is missing and missingAsEmpty
// is not set (set, a missing item reads as empty).
std::optional<std::string> ReadItem(zul::PoolReader& pool, const std::string& name, bool missingAsEmpty) {
  std::vector<uint8_t> bytes;
  std::string error;
  // The name is normalised before the lookup; a read error, like any status the switch does not
  // return for, falls through to nullopt.
  switch (pool.Read(zul::NormaliseContentName(name), &bytes, &error)) {
    case zul::PoolReader::Status::kOk: return std::string(bytes.begin(), bytes.end());
    case zul::PoolReader::Status::kMissing: return missingAsEmpty ? std::optional<std::string>("") : std::nullopt;
    case zul::PoolReader::Status::kError: break;
  }
  return std::nullopt;
}

}  // namespace

int CheckExam(const std::string& definitionPath, zul::PoolReader& pool, const std::string& poolName) {
  const std::string where = "the content pool " + poolName;
  auto read = [&pool](const std::string& name) { return ReadItem(pool, name, false); };
  // As the driver's content manager reads a medley: a missing one reads as empty.
  auto readXml = [&pool](const std::string& name) { return ReadItem(pool, name, true); };
  try {
    std::optional<std::string> text = zul::ReadWholeFile(definitionPath);
    if (!text) {
      std::cerr << "zulpool: cannot read " << definitionPath << "\n";
      return 1;
    }
    zul::XmlDoc doc = zul::ParseXml(*text, "The exam definition " + definitionPath);
    const zul::ExamDefinition definition = zul::ReadExamDefinition(doc.get());

    int status = 0;
    std::string missing;
    // Each missing page is named once, by its normalised name, and the names are separated by ",
    // ".
    for (const std::string& page : zul::FlowPages(definition, false))
      if (!read(page) && missing.find(zul::NormaliseContentName(page)) == std::string::npos)
        missing += (missing.empty() ? "" : ", ") + zul::NormaliseContentName(page);
    if (!missing.empty()) {
      std::cerr << "zulpool: The exam cannot run: " << where << " lacks the pages it needs: " << missing << "\n";
      status = 1;
    }

    zul::TTimerManager timers;
    // timers is declared before factory, so it outlives it. The callbacks hold pool and where by
    // reference, and both stay alive until return.
    zul::TExamFactory factory(timers, zul::FactoryContent{readXml, read, [&where] { return where; }});
    factory.LoadStylesheets();
    if (const std::vector<std::string> broken = zul::PageStylesheetFaults(read, definition); !broken.empty()) {
      std::cerr << "zulpool: " << zul::PageStylesheetMessage(broken) << "\n";
      status = 1;
    }
    for (const std::string& line : zul::UnreadDefinitionElements(definition))
      std::cerr << "zulpool: warning: the exam definition: " << line << "\n";
    const zul::MedleyCheck check = zul::CheckExamMedleys(factory, definition);
    for (const std::string& line : check.warnings) std::cerr << "zulpool: warning: " << line << "\n";
    // status only ever rises to 1, so a later passing check cannot hide an earlier fault.
    if (!check.faults.empty()) {
      std::cerr << "zulpool: " << zul::MedleyCheckMessage(check.faults) << "\n";
      status = 1;
    }
    if (status == 0) std::cout << definitionPath << ": every medley builds from " << poolName << "\n";
    return status;
  } catch (const std::exception& e) {
    std::cerr << "zulpool: " << e.what() << "\n";
    return 1;
  }
}
