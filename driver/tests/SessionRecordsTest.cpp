#include <gtest/gtest.h>


#include "RecordXml.h"
#include "SessionRecords.h"
#include "SystemQueries.h"
#include "TestSupport.h"
#include "VEXAHyperStr.h"

namespace zul {
namespace {

using test::HostileValues;
using test::ParseLog;

WorkstationValues FixedWorkstation() {
  WorkstationValues v;
  v.computerName = "EXAM-07";
  v.userName = "candidate";
  v.cpuType = "80586";
  v.cpuMhz = "2400";
  v.identifier = "x86 Family 6 Model 158 Stepping 10";
  v.processor = "  Intel(R) Core(TM) i7 CPU  ";
  v.vendor = "GenuineIntel";
  v.browserVersion = "2.42.5";
  v.flashVersion = "";
  v.zoomTextRunning = false;
  v.memoryTotalKb = 16384000;
  v.memoryAvailKb = 8192000;
  v.memoryLoadPercent = 50;
  v.pageTotalKb = 0;
  v.pageUsedPercent = 0;
  v.systemDrive = WorkstationValues::Drive{500107862016ULL, 123456789012ULL};
  v.screenWidth = 1280;
  v.screenHeight = 1024;
  v.bitsPerPixel = 24;
  v.planes = 1;
  v.audioDevices = {"HDA Intel PCH"};
  return v;
}

TEST(SessionRecords, WorkstationInformationGolden) {
  WorkstationValues v = FixedWorkstation();
  EXPECT_EQ(WorkstationInformationXml(v),
            "<WorkstationInformation computerName= \"EXAM-07\" username=\"candidate\" CPUType=\"80586\" "
            "CPUSpeed=\"2400 MHz\" identifier=\"x86 Family 6 Model 158 Stepping 10\" "
            "processor=\"Intel(R) Core(TM) i7 CPU\" vendor=\"GenuineIntel\" browserVersion=\"2.42.5\" "
            "flashVersion=\"\" zoomTextDetected=\"false\" memoryTotal=\"16384000 KB\" "
            "memoryTotalUsed=\"8192000 KB\" memoryTotalAvail=\"8192000 KB\" memoryApplicationUsed=\"50 KB\" "
            "pageGroupTotal=\"0 KB\" pageGroupUsed=\"0 KB\" driveCTotalSpace=\"500107862016\" "
            "driveCAvailSpace=\"123456789012\" screenResolutionHoriz=\"1280\" screenResolutionVert=\"1024\" "
            "bitsPerPixel=\"24\" planes=\"1\" numberAudioDevices=\"1\" >"
            "<Devices><Device name=\"HDA Intel PCH\"/></Devices></WorkstationInformation>");

  // No audio devices, an unreadable drive, a device name longer than 32 characters.
  v.systemDrive.reset();
  v.audioDevices.clear();
  std::string none = WorkstationInformationXml(v);
  EXPECT_NE(none.find("planes=\"1\" numberAudioDevices=\"0\" ><Devices></Devices></WorkstationInformation>"),
            std::string::npos);
  EXPECT_EQ(none.find("driveC"), std::string::npos);
  v.audioDevices = {std::string(30, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9"};
  EXPECT_NE(WorkstationInformationXml(v).find("<Device name=\"" + std::string(30, 'a') + "&#233;&#233;\"/>"),
            std::string::npos);
}

TEST(SessionRecords, GatheredFromTheSystemQueries) {
  struct Fixed : SystemQueries {
    MemoryStatus GetMemoryStatus() override { return MakeMemoryStatus(8ULL << 30, 2ULL << 30, 0, 0); }
    bool GetDiskSpace(char drive, DiskSpace* d) override {
      if (!disk || drive != 'C') return false;
      *d = DiskSpace{4096, 1000000, 122096646};  // about 500 GB: beyond 32 bits
      return true;
    }
    std::string GetNetUser() override { return "candidate"; }
    std::string GetCpuType() override { return "80586"; }
    std::string ReadRegistryValue(RegistryRoot root, std::string_view key, std::string_view value) override {
      if (root != RegistryRoot::kLocalMachine) return "!ERROR";
      if (key == "Software\\Microsoft\\Internet Explorer") return value == "Version" ? "2.42.5" : "?";
      if (key != "Hardware\\Description\\System\\CentralProcessor\\0") return "!ERROR";
      if (value == "~MHz") return "2100";
      if (value == "Identifier") return "Intel64 Family 6";
      if (value == "ProcessorNameString") return " Xeon ";
      if (value == "VendorIdentifier") return "GenuineIntel";
      return "?";
    }
    std::string GetComputerNameText() override { return "WS01"; }
    bool disk = true;
  } q;
  test::TempDir proc;
  proc.Write("asound/pcm",
             "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
             "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n"
             "01-03: HDMI 0 : HDMI 0 : playback 1\n");
  WorkstationValues v = GatherWorkstationValues(q, proc.Path());
  EXPECT_EQ(WorkstationInformationXml(v),
            "<WorkstationInformation computerName= \"WS01\" username=\"candidate\" CPUType=\"80586\" "
            "CPUSpeed=\"2100 MHz\" identifier=\"Intel64 Family 6\" processor=\"Xeon\" vendor=\"GenuineIntel\" "
            "browserVersion=\"2.42.5\" flashVersion=\"\" zoomTextDetected=\"false\" memoryTotal=\"8388608 KB\" "
            "memoryTotalUsed=\"6291456 KB\" memoryTotalAvail=\"2097152 KB\" memoryApplicationUsed=\"75 KB\" "
            "pageGroupTotal=\"0 KB\" pageGroupUsed=\"0 KB\" driveCTotalSpace=\"500107862016\" "
            "driveCAvailSpace=\"4096000000\" screenResolutionHoriz=\"0\" screenResolutionVert=\"0\" "
            "bitsPerPixel=\"0\" planes=\"0\" numberAudioDevices=\"2\" ><Devices><Device name=\"ALC892 Analog\"/>"
            "<Device name=\"HDMI 0\"/></Devices></WorkstationInformation>");
  q.disk = false;
  v = GatherWorkstationValues(q, proc.Path() + "none/");
  EXPECT_FALSE(v.systemDrive.has_value());
  EXPECT_TRUE(v.audioDevices.empty());
}

TEST(SessionRecords, ExamLaunchedAndStartupGolden) {
  EXPECT_EQ(ExamLaunchedRecord("12/01/2025", "15:07:09.045"),
            "<ExamLaunched date=\"12/01/2025\" timeStamp=\"15:07:09.045\"/>");
  ExamStartupValues s;
  s.date = "12/01/2025";
  s.timeStamp = "15:07:09.045";
  s.schedulingId = "schedulingId";
  s.appointmentId = "A-7";
  s.centerId = "C42";
  s.exam = "Step 1";
  s.functionCode = "F9";
  s.examAcronym = "S1";
  s.expectedDay = 0;
  s.actualDay = 2;
  s.driverVersion = "1.0.0.1";
  s.poolVersion = "3.1";
  s.driverContentVersion = "";
  s.localeFile = "en-US";
  EXPECT_EQ(ExamStartupRecord(s, "<WorkstationInformation/>"),
            "<ExamStartup date=\"12/01/2025\" timeStamp=\"15:07:09.045\" schedulingId=\"schedulingId\" "
            "appointmentId=\"A-7\" centerId=\"C42\" exam=\"Step 1\" vendorFunctionCode=\"F9\" examAcronym=\"S1\" "
            "expectedDay=\"0\" actualDay=\"2\" driverVersion=\"1.0.0.1\" poolVersion=\"3.1\" "
            "driverContentVersion=\"\" localeFile=\"en-US\"><WorkstationInformation/></ExamStartup>");
}

TEST(SessionRecords, HostileValuesReadBackUnchanged) {
  std::vector<std::string> records;
  for (const auto& h : HostileValues()) {
    WorkstationValues w = FixedWorkstation();
    w.computerName = w.userName = w.processor = h;
    w.audioDevices = {h};
    ExamStartupValues s;
    s.centerId = s.exam = s.examAcronym = s.appointmentId = s.functionCode = s.poolVersion = h;
    records.push_back(ExamStartupRecord(s, WorkstationInformationXml(w)));
    records.push_back(StatusCommandRecord("answer_item", "", h));
  }
  auto log = ParseLog(records);
  ASSERT_TRUE(log) << "the log no longer parses as a whole";
  ASSERT_EQ(log.records.size(), records.size());
  for (size_t i = 0; i < HostileValues().size(); ++i) {
    const std::string& h = HostileValues()[i];
    const std::string& attr = h;
    size_t r = 2 * i;
    for (const char* a : {"centerId", "exam", "examAcronym", "appointmentId", "vendorFunctionCode", "poolVersion"})
      EXPECT_EQ(log.Attr(r, a), attr) << a << " of " << h;
    xmlNode* ws = xmlFirstElementChild(log.records[r]);
    ASSERT_NE(ws, nullptr);
    xmlChar* name = xmlGetProp(ws, reinterpret_cast<const xmlChar*>("computerName"));
    EXPECT_EQ(reinterpret_cast<char*>(name), attr);
    xmlFree(name);
    EXPECT_EQ(log.Text(r + 1), h);
  }
  for (const auto& rec : records)
    for (unsigned char c : rec) ASSERT_LT(c, 0x80) << "records are pure ASCII: " << rec;
}

TEST(SessionRecords, StatusCommandFraming) {
  EXPECT_EQ(StatusCommandRecord("block_closed", "", ""), "<StatusCommand name=\"block_closed\"></StatusCommand>");
  EXPECT_EQ(StatusCommandRecord("page_request", " dayIndex=\"0\"  timeStamp=\"1\" ", "item"),
            "<StatusCommand name=\"page_request\" dayIndex=\"0\"  timeStamp=\"1\" >item</StatusCommand>");
}

TEST(SessionRecords, StatusRequestText) {
  struct Case { const char* command; AnswerFields fields; std::string text; };
  const Case cases[] = {
      {"timing", {{"command", "timing"}}, "command=timing"},
      {"answer_item", {{"command", "answer_item"}, {"medley", "M1"}, {"id", "Q1"}, {"Q1", "B"}},
       "command=answer_item,medley=M1,id=Q1,Q1=B"},
      {"highlight", {{"command", "highlight"}, {"medleyId", "M1"}, {"compId", "Q1"}, {"data", "0:12"}},
       "medleyId=M1,compId=Q1"},
      {"annotate",
       {{"command", "annotate"}, {"medleyId", "M1"}, {"compId", "Q1"}, {"mode", "true"}, {"annotation", "note"}},
       "medleyId=M1,compId=Q1,mode=true,annotation=bm90ZQ=="},
      {"annotate", {{"command", "annotate"}}, "medleyId=,compId=,mode=,annotation="},
      {"answer_item", {{"command", "answer_item"}, {"Q1", "a, \"b\""}}, "command=answer_item,\"Q1=a, \"\"b\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusRequestText(c.command, c.fields), c.text) << c.command;

  // Whatever the values hold, the restart reads the same fields back from the record.
  std::vector<std::string> records;
  AnswerFields all = {{"command", "answer_item"}};
  for (size_t i = 0; i < HostileValues().size(); ++i)
    all.emplace_back("f" + std::to_string(i), HostileValues()[i]);
  records.push_back(StatusCommandRecord("answer_item", "", StatusRequestText("answer_item", all)));
  auto log = ParseLog(records);
  ASSERT_TRUE(log);
  EXPECT_EQ(FieldsFromCommaText(log.Text(0)), all);
}

TEST(SessionRecords, TimingRecordDue) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point t0{};
  struct Case { std::chrono::seconds after; bool due; };
  const Case cases[] = {{seconds(0), false}, {minutes(10), false}, {minutes(30) - seconds(1), false},
                        {minutes(30), true}, {minutes(40), true}, {-minutes(31), true}};
  for (const auto& c : cases) EXPECT_EQ(TimingRecordDue(t0, t0 + c.after), c.due) << c.after.count();
}

TEST(SessionRecords, ToolsXml) {
  bool has = true;
  EXPECT_EQ(ToolsXmlText({}, has), "<Tools></Tools>");
  EXPECT_FALSE(has);
  EXPECT_EQ(ToolsXmlText({{"ORBITA", true, ""}, {"Calc & <Notes>", false, ""}, {"Movie", false, "m \"1\".swf"}}, has),
            "<Tools><Tool name=\"Calc &amp; &lt;Notes&gt;\"/><Tool name=\"Movie\" flashFile=\"m &quot;1&quot;.swf\"/></Tools>");
  EXPECT_TRUE(has);
  EXPECT_EQ(ToolsXmlText({{"ORBITA", true, ""}}, has), "<Tools></Tools>");
  EXPECT_FALSE(has) << "an application the driver waits for is not a tool";
}

}  // namespace
}  // namespace zul
