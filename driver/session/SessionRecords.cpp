/*
 * Builds the exact XML texts of the session's outcome-log records from plain values, and gathers
 * the system's share of the workstation values they carry. GatherWorkstationValues fills a
 * WorkstationValues from SystemQueries and the sound-card listing; the session completes it,
 * WorkstationInformationXml turns it into an element, and ExamStartupRecord wraps that element as
 * its child. Each outside text passes through Attr or XmlText and then AsciiOnly.
 * StatusRequestText, ToolsXmlText and TimingRecordDue are separate helpers that share no state.
 */
#include "SessionRecords.h"

#include <fstream>

#include "SystemQueries.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// An attribute value as the log keeps it: XML-escaped, then pure ASCII.
std::string Attr(std::string_view v) { return AsciiOnly(XmlAttr(v)); }

// ` name="value"`
void AddAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += Attr(value);
  out += '"';
}

// The first n characters of a UTF-8 text (a stray byte counts as one character).
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t i = 0;
  // Each round takes one lead byte and then any continuation bytes (10xxxxxx); for "héllo" with n
  // = 2 it stops after byte 3, returning "hé".
  for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace

WorkstationValues GatherWorkstationValues(SystemQueries& q, const std::string& procRoot) {
  static constexpr std::string_view kCpuKey = "Hardware\\Description\\System\\CentralProcessor\\0";
  WorkstationValues v;
  v.computerName = q.GetComputerNameText();
  v.userName = q.GetNetUser();
  v.cpuType = q.GetCpuType();
  v.cpuMhz = q.ReadRegistryValue(RegistryRoot::kLocalMachine, kCpuKey, "~MHz");
  v.identifier = q.ReadRegistryValue(RegistryRoot::kLocalMachine, kCpuKey, "Identifier");
  v.processor = q.ReadRegistryValue(RegistryRoot::kLocalMachine, kCpuKey, "ProcessorNameString");
  v.vendor = q.ReadRegistryValue(RegistryRoot::kLocalMachine, kCpuKey, "VendorIdentifier");
  v.browserVersion =
      q.ReadRegistryValue(RegistryRoot::kLocalMachine, "Software\\Microsoft\\Internet Explorer", "Version");
  MemoryStatus m = q.GetMemoryStatus();
  v.memoryTotalKb = m.totalPhysKb;
  v.memoryAvailKb = m.availPhysKb;
  v.memoryLoadPercent = m.memoryLoad;
  v.pageTotalKb = m.pageFileTotalKb;
  v.pageUsedPercent = m.pageFileUse;
  DiskSpace d;
  // Without a readable drive C, systemDrive stays empty and both drive attributes are left out;
  // each size is clusters times bytes per cluster.
  if (q.GetDiskSpace('C', &d))
    v.systemDrive = WorkstationValues::Drive{d.bytesPerCluster * d.totalClusters, d.bytesPerCluster * d.freeClusters};
  // "CC-DD: id : name : playback 1 : capture 1", one line per PCM device; those that play are the
  // audio outputs.
  std::ifstream pcm(procRoot + "/asound/pcm");
  // A missing file leaves the stream failed, so getline stops at once and the device list stays
  // empty.
  for (std::string line; std::getline(pcm, line);) {
    if (line.find(": playback") == std::string::npos) continue;
    size_t a = line.find(" : ");
    // b is searched only after a real a, so a line with fewer than two " : " separators is
    // skipped; "00-00: id0 : Speakers : playback 1 : capture 1" yields "Speakers".
    size_t b = a == std::string::npos ? a : line.find(" : ", a + 3);
    if (b == std::string::npos) continue;
    v.audioDevices.push_back(line.substr(a + 3, b - a - 3));
  }
  return v;
}

std::string WorkstationInformationXml(const WorkstationValues& v) {
  std::string out = "<WorkstationInformation ";
  // Each attribute is followed by one blank; the first one famously has a blank after its "=".
  auto attr = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += "=\"";
    out += Attr(value);
    out += "\" ";
  };
  auto kb = [](std::uint64_t n) { return std::to_string(n) + " KB"; };
  out += "computerName= \"" + Attr(v.computerName) + "\" ";
  attr("username", v.userName);
  attr("CPUType", v.cpuType);
  attr("CPUSpeed", v.cpuMhz + " MHz");
  attr("identifier", v.identifier);
  attr("processor", Trim(v.processor));
  attr("vendor", v.vendor);
  attr("browserVersion", v.browserVersion);
  attr("flashVersion", v.flashVersion);
  attr("zoomTextDetected", BoolText(v.zoomTextRunning));
  attr("memoryTotal", kb(v.memoryTotalKb));
  // Clamped at zero when the available figure exceeds the total, since the unsigned subtraction
  // would otherwise wrap to a huge number.
  attr("memoryTotalUsed", kb(v.memoryTotalKb > v.memoryAvailKb ? v.memoryTotalKb - v.memoryAvailKb : 0));
  attr("memoryTotalAvail", kb(v.memoryAvailKb));
  attr("memoryApplicationUsed", kb(v.memoryLoadPercent));
  attr("pageGroupTotal", kb(v.pageTotalKb));
  attr("pageGroupUsed", kb(v.pageUsedPercent));
  if (v.systemDrive) {
    attr("driveCTotalSpace", std::to_string(v.systemDrive->totalBytes));
    attr("driveCAvailSpace", std::to_string(v.systemDrive->freeBytes));
  }
  attr("screenResolutionHoriz", std::to_string(v.screenWidth));
  attr("screenResolutionVert", std::to_string(v.screenHeight));
  attr("bitsPerPixel", std::to_string(v.bitsPerPixel));
  attr("planes", std::to_string(v.planes));
  attr("numberAudioDevices", std::to_string(v.audioDevices.size()));
  out += "><Devices>";
  // Each name is cut to its first 32 characters before escaping, so no escape sequence is split;
  // the count attribute above still counts every device.
  for (const auto& d : v.audioDevices) out += "<Device name=\"" + Attr(FirstChars(d, 32)) + "\"/>";
  out += "</Devices></WorkstationInformation>";
  return out;
}

std::string ExamLaunchedRecord(std::string_view date, std::string_view timeStamp) {
  std::string out = "<ExamLaunched";
  AddAttr(out, "date", date);
  AddAttr(out, "timeStamp", timeStamp);
  out += "/>";
  return out;
}

std::string ExamStartupRecord(const ExamStartupValues& v, std::string_view workstationXml) {
  std::string out = "<ExamStartup";
  AddAttr(out, "date", v.date);
  AddAttr(out, "timeStamp", v.timeStamp);
  AddAttr(out, "schedulingId", v.schedulingId);
  AddAttr(out, "appointmentId", v.appointmentId);
  AddAttr(out, "centerId", v.centerId);
  AddAttr(out, "exam", v.exam);
  AddAttr(out, "vendorFunctionCode", v.functionCode);
  AddAttr(out, "examAcronym", v.examAcronym);
  AddAttr(out, "expectedDay", std::to_string(v.expectedDay));
  AddAttr(out, "actualDay", std::to_string(v.actualDay));
  AddAttr(out, "driverVersion", v.driverVersion);
  AddAttr(out, "poolVersion", v.poolVersion);
  AddAttr(out, "driverContentVersion", v.driverContentVersion);
  AddAttr(out, "localeFile", v.localeFile);
  out += '>';
  // workstationXml goes in unescaped as the child element, so it must already be well-formed, as
  // WorkstationInformationXml returns it.
  out += workstationXml;
  out += "</ExamStartup>";
  return out;
}

std::string StatusRequestText(std::string_view command, const AnswerFields& fields) {
  // Built as a comma text in every case, so that a value holding a comma, a quote or a blank
  // cannot shift the entries the restart reads back; ordinary values come out as written.
  std::vector<std::string> entries;
  if (command == "highlight" || command == "annotate") {
    entries.push_back("medleyId=" + FieldValue(fields, "medleyId"));
    entries.push_back("compId=" + FieldValue(fields, "compId"));
    if (command == "annotate") {
      entries.push_back("mode=" + FieldValue(fields, "mode"));
      entries.push_back("annotation=" + Base64Encode(FieldValue(fields, "annotation")));
    }
  } else {
    // Any other command records every field, in order and with duplicates kept, as name=value.
    for (const auto& [name, value] : fields) entries.push_back(name + "=" + value);
  }
  return CommaText(entries);
}

std::string StatusCommandRecord(std::string_view name, std::string_view positionAttributes,
                                std::string_view text) {
  std::string out = "<StatusCommand";
  AddAttr(out, "name", name);
  // positionAttributes is appended as given, without escaping, so it must be ready attribute text
  // that starts with its own blank.
  out += positionAttributes;
  out += '>';
  // The text is element content, so it takes XmlText rather than the attribute escaping AddAttr
  // uses.
  out += AsciiOnly(XmlText(text));
  out += "</StatusCommand>";
  return out;
}

bool TimingRecordDue(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now) {
  // The absolute span makes a clock set backwards count too; duration_cast truncates, so 29
  // minutes 59 seconds gives 29 and no record.
  auto span = now > last ? now - last : last - now;
  return std::chrono::duration_cast<std::chrono::minutes>(span).count() >= 30;
}

std::string ToolsXmlText(const std::vector<ToolEntry>& applications, bool& hasTools) {
  std::string out = "<Tools>";
  // Reset first so the flag reports only this call; an empty list, or one where every entry is
  // waited for, gives "<Tools></Tools>" and false.
  hasTools = false;
  for (const auto& app : applications) {
    if (app.waitForComplete) continue;
    out += "<Tool";
    AddAttr(out, "name", app.name);
    // The flashFile attribute is written only for entries that have one.
    if (!app.flashFile.empty()) AddAttr(out, "flashFile", app.flashFile);
    out += "/>";
    hasTools = true;
  }
  out += "</Tools>";
  return out;
}

}  // namespace zul
