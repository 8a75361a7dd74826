#pragma once
// The exam definition (exam map): what an examination is made of, read from its XML document.
// Everything except the item elements is read at once; a block keeps its element so that its
// items are read when the block is first needed. Reading failures raise XmlError with a message
// naming the element and the attribute.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "XmlDom.h"

namespace zul {

// Feature bits of the item pages (FunctionToggle); 128 (show answer) never comes from here.
namespace feature {
inline constexpr uint16_t kHighlight = 1;
inline constexpr uint16_t kStrikeout = 2;
inline constexpr uint16_t kLabValues = 4;
inline constexpr uint16_t kAnnotate = 8;
inline constexpr uint16_t kMark = 16;
inline constexpr uint16_t kCalculator = 32;
inline constexpr uint16_t kHelp = 64;
inline constexpr uint16_t kShowAnswer = 128;
inline constexpr uint16_t kLargeFont = 256;
}  // namespace feature

struct StartupParametersDef {
  // Absent or empty: no requirement.
  std::optional<int32_t> envHres, envVres, envNumColors;
};

struct SettingsDef {
  bool debugScript = false;
  bool scoring = false;
  std::optional<std::string> margins;
  bool allowBreaks = true;
  int32_t idleSeconds = 0;
  int32_t warningSeconds = 0;
  int32_t dayWarningSeconds = 0;    // WarningTimer when absent
  int32_t blockWarningSeconds = 0;  // WarningTimer when absent
  int32_t shutdownSeconds = 5;
  bool sameDayRestart = false;
  int32_t flashMajorVer = 0;
  int32_t flashMinorVer = 0;
  uint16_t featureBits = 0;
  bool reportNegativeBreak = true;
};

struct SurveyDef {
  std::string url;
  std::optional<std::string> server, action, displayName;
  std::optional<int32_t> port;
  int32_t minTime = 300;
  int32_t extraTime = 0;
};

struct ApplicationDef {
  std::string id, name, path;
  std::optional<std::string> className;  // the application's default applies when absent
  bool waitForComplete = true;
  bool hosted = true;
  std::optional<std::string> timeRemainParameter, urlParameter, examDirParameter;
  // Fixed parameters as name=value pairs in first-seen order; a later entry of a name replaces
  // its value, an entry with an empty value removes the name.
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<std::string> returnCodes;

  bool IsFlash() const;
};

struct BlockDef {
  std::string id;
  std::string caption;  // escaped for XML where it is read
  int32_t time = 0;
  bool timed = false;
  bool breakAfter = true;
  bool scored = false;
  int32_t numCases = 0;
  std::optional<int32_t> numItems;
  xmlNode* node = nullptr;  // the block element; its items are read from it later
};

struct DayDef {
  std::string number;
  int32_t time = 0;
  int32_t allocatedBreakTime = 0;
  bool timed = false;
  std::vector<BlockDef> blocks;
  xmlNode* node = nullptr;
};

struct ExamDefinition {
  std::string id;
  std::string authcode;
  std::optional<std::string> schedulingId;
  StartupParametersDef startup;
  SettingsDef settings;
  std::optional<SurveyDef> survey;
  std::vector<ApplicationDef> applications;
  std::vector<DayDef> days;
  xmlNode* root = nullptr;
  xmlNode* daysNode = nullptr;
};

inline constexpr const char* kNoDayTags = "Unable to find day tags in exam xml.";

// Reads the whole definition except the item elements. The document must outlive the result.
ExamDefinition ReadExamDefinition(const xmlDoc* doc);

// Parts of the reading, for the builder's own order of steps.
StartupParametersDef ReadStartupParameters(const xmlNode* root);
SettingsDef ReadSettings(const xmlNode* root);
std::optional<SurveyDef> ReadSurvey(const xmlNode* root);
std::vector<ApplicationDef> ReadApplications(const xmlNode* root);
DayDef ReadDay(xmlNode* dayElement);
BlockDef ReadBlock(xmlNode* blockElement);

// The item elements of a block: every element child of the block's first element child.
std::vector<xmlNode*> BlockItemElements(const xmlNode* blockElement);

// Every element of the definition that the driver does not read, one line each naming it with
// its line and its parent ("<Scorng> (line 7) in <Settings> ..."). A misspelt setting or part is
// otherwise passed over without a word. The elements of a block's item list are not looked at
// here: the medley check names an element there that is no item. definition: a read definition.
std::vector<std::string> UnreadDefinitionElements(const ExamDefinition& definition);

// Occurrences of the text "<QVSItem" in the element's XML text.
int CountCaseTags(const xmlNode* element);

}  // namespace zul
