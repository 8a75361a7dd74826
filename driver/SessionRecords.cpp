#include "SessionRecords.h"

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

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The first n characters of a UTF-8 text (a stray byte counts as one character).
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace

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
  out += workstationXml;
  out += "</ExamStartup>";
  return out;
}

std::string StatusCommandRecord(std::string_view name, std::string_view positionAttributes,
                                std::string_view text) {
  std::string out = "<StatusCommand";
  AddAttr(out, "name", name);
  out += positionAttributes;
  out += '>';
  out += AsciiOnly(XmlText(text));
  out += "</StatusCommand>";
  return out;
}

bool TimingThrottle::Due(std::int64_t nowMs) {
  std::int64_t last = last_.load();
  while (nowMs - last >= kPeriodMs) {
    if (last_.compare_exchange_weak(last, nowMs)) return true;
  }
  return false;
}

}  // namespace zul
