#pragma once
// The session's own outcome-log records and the workstation information they carry: the exact
// texts, built from plain values. Every value from outside (launcher, pool, system, requests) is
// escaped for its place and written as pure ASCII.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Item.h"  // AnswerFields

namespace zul {

// What the workstation information reports, already measured (see GatherWorkstationValues for
// the live system). Texts are written escaped; numbers in plain decimal.
struct WorkstationValues {
  std::string computerName;
  std::string userName;        // empty when it cannot be read
  std::string cpuType;         // processor type number, e.g. "80586"
  std::string cpuMhz;          // without " MHz"; "!ERROR" or "?" when unknown
  std::string identifier;
  std::string processor;       // written trimmed
  std::string vendor;
  std::string browserVersion;
  std::string flashVersion;    // "" when not installed
  bool zoomTextRunning = false;
  std::uint64_t memoryTotalKb = 0;
  std::uint64_t memoryAvailKb = 0;
  std::uint32_t memoryLoadPercent = 0;
  std::uint64_t pageTotalKb = 0;
  std::uint32_t pageUsedPercent = 0;
  struct Drive {
    std::uint64_t totalBytes = 0, freeBytes = 0;
  };
  std::optional<Drive> systemDrive;  // absent when it cannot be read: both attributes omitted
  std::int64_t screenWidth = 0, screenHeight = 0, bitsPerPixel = 0, planes = 0;
  std::vector<std::string> audioDevices;  // product names, in device order
};

class SystemQueries;

// The system's part of the workstation values, from the host queries (computer, user, processor,
// browser engine, memory, swap, root file system) and the sound cards' playback devices listed in
// procRoot/asound/pcm. The session adds the screen, Flash and magnifier values.
WorkstationValues GatherWorkstationValues(SystemQueries& queries, const std::string& procRoot = "/proc");

// The `WorkstationInformation` element.
std::string WorkstationInformationXml(const WorkstationValues& v);

// `<ExamLaunched date=".." timeStamp=".."/>`
std::string ExamLaunchedRecord(std::string_view date, std::string_view timeStamp);

struct ExamStartupValues {
  std::string date, timeStamp, schedulingId, appointmentId, centerId, exam, functionCode,
      examAcronym;
  std::int64_t expectedDay = 0;
  std::int64_t actualDay = 1;
  std::string driverVersion, poolVersion, driverContentVersion, localeFile;
};

// `<ExamStartup date=".." ...>` + workstation element + `</ExamStartup>`.
std::string ExamStartupRecord(const ExamStartupValues& v, std::string_view workstationXml);

// The text a status request is recorded with: for "highlight" the item and component only, for
// "annotate" also the mode and the annotation in Base64; for every other command all request
// fields, in order, as one comma text of name=value entries.
std::string StatusRequestText(std::string_view command, const AnswerFields& fields);

// `<StatusCommand name=".."` + position attributes + `>` + text + `</StatusCommand>`; the text is
// element content, escaped so that a reader gets it back unchanged.
std::string StatusCommandRecord(std::string_view name, std::string_view positionAttributes,
                                std::string_view text);

// The "timing" status record is kept at most once per 30 whole minutes (the span between the two
// moments, either way round, in whole minutes).
bool TimingRecordDue(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now);

// An application as the tools report sees it: only those the driver does not wait for are tools.
struct ToolEntry {
  std::string name;
  bool waitForComplete = true;
  std::string flashFile;  // the movie of a FLASH tool; empty for others
};

// "<Tools>" + a Tool element per tool + "</Tools>"; hasTools tells whether one was written.
std::string ToolsXmlText(const std::vector<ToolEntry>& applications, bool& hasTools);

}  // namespace zul
