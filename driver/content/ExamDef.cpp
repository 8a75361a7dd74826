/*
 * Reads an exam definition parsed with libxml2 into plain structures: startup parameters, settings
 * and feature bits, an optional survey, the applications, and the days with their blocks. Missing
 * required elements or attributes surface as exceptions from the XmlText helpers, so reading stops
 * at the first problem in the order ReadExamDefinition calls the readers. Days and blocks keep
 * their XML nodes so that later code can walk their items. UnreadDefinitionElements walks the same
 * tree again and lists, as messages, each element that the readers skip.
 */
#include "ExamDef.h"

#include <algorithm>

#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// A setting element's value: where the element is present its value is required.
std::optional<std::string> SettingValue(const xmlNode* settings, const char* name) {
  // An absent setting gives nullopt. A present one without a value attribute throws.
  const xmlNode* e = FindChild(settings, name);
  if (!e) return std::nullopt;
  return RequiredAttr(e, "value");
}

std::optional<int32_t> SettingInt(const xmlNode* settings, const char* name) {
  const xmlNode* e = FindChild(settings, name);
  if (!e) return std::nullopt;
  return RequiredInt(e, "value");
}

// Both the element and its value attribute are required.
int32_t RequiredSettingInt(const xmlNode* settings, const char* name) {
  return RequiredInt(RequiredChild(settings, name), "value");
}

uint16_t ReadFeatureBits(const xmlNode* toggle, bool& reportNegativeBreak) {
  uint16_t bits = 0;
  // An absent attribute gives nullopt; a present one is parsed and may throw on text that is not a
  // boolean.
  auto optionalBool = [&](const char* name) -> std::optional<bool> {
    auto v = Attr(toggle, name);
    if (!v) return std::nullopt;
    return ParseBoolText(toggle, name, *v);
  };
  // The misspelt attribute stands in only when the right one is absent.
  std::optional<bool> highlight = optionalBool("allowHighlight");
  // "allowHighlight" wins whenever it is present, even when it is false.
  if (!highlight) highlight = optionalBool("allowHightlight");
  // Highlight and large font are optional and default to off; the other five toggles are required.
  if (highlight.value_or(false)) bits |= feature::kHighlight;
  if (RequiredBool(toggle, "allowStrikeout")) bits |= feature::kStrikeout;
  if (RequiredBool(toggle, "allowLabValues")) bits |= feature::kLabValues;
  if (RequiredBool(toggle, "allowAnnotate")) bits |= feature::kAnnotate;
  if (RequiredBool(toggle, "allowMark")) bits |= feature::kMark;
  if (RequiredBool(toggle, "allowCalculator")) bits |= feature::kCalculator;
  if (RequiredBool(toggle, "allowHelp")) bits |= feature::kHelp;
  if (optionalBool("allowLargeFont").value_or(false)) bits |= feature::kLargeFont;
  // Negative breaks are reported unless the attribute says otherwise.
  reportNegativeBreak = optionalBool("reportNegativeBreak").value_or(true);
  return bits;
}

void SetParameter(std::vector<std::pair<std::string, std::string>>& list, const std::string& name,
                  const std::string& value) {
  // Parameters keep their first position. A later entry with the same name overwrites the value,
  // and an empty value removes the name, so name=a, name=, name=b leaves name=b at the end.
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == name; });
  if (value.empty()) {
    if (it != list.end()) list.erase(it);
  } else if (it != list.end()) {
    it->second = value;
  } else {
    list.emplace_back(name, value);
  }
}

}  // namespace

bool ApplicationDef::IsFlash() const {
  // Compares case-insensitively, so "flash" and "Flash" both count.
  if (!className) return false;
  return UpperAscii(*className) == "FLASH";
}

StartupParametersDef ReadStartupParameters(const xmlNode* root) {
  const xmlNode* sp = RequiredChild(root, "StartupParameters");
  StartupParametersDef d;
  // All three must be present; an empty value means no requirement.
  for (const char* name : {"envHres", "envVres", "envNumColors"}) RequiredAttr(sp, name);
  d.envHres = OptionalInt(sp, "envHres", true);
  d.envVres = OptionalInt(sp, "envVres", true);
  d.envNumColors = OptionalInt(sp, "envNumColors", true);
  return d;
}

SettingsDef ReadSettings(const xmlNode* root) {
  const xmlNode* s = RequiredChild(root, "Settings");
  SettingsDef d;
  if (const xmlNode* e = FindChild(s, "DebugScript")) d.debugScript = ExactlyTrue(Attr(e, "value"));
  if (const xmlNode* e = FindChild(s, "Scoring")) d.scoring = ExactlyTrue(Attr(e, "value"));
  d.margins = SettingValue(s, "Margins");
  d.allowBreaks = NotUpperFalse(SettingValue(s, "AllowBreaks"));
  d.idleSeconds = RequiredSettingInt(s, "IdleTimer");
  d.warningSeconds = RequiredSettingInt(s, "WarningTimer");
  // Each warning timer falls back to WarningTimer, so WarningTimer 300 with no DayWarningTimer
  // gives 300 for the day too.
  d.dayWarningSeconds = SettingInt(s, "DayWarningTimer").value_or(d.warningSeconds);
  d.blockWarningSeconds = SettingInt(s, "BlockWarningTimer").value_or(d.warningSeconds);
  // Without ShutdownTimer the shutdown takes 5 seconds.
  d.shutdownSeconds = SettingInt(s, "ShutdownTimer").value_or(5);
  d.sameDayRestart = ExactlyTrue(SettingValue(s, "AllowSameDayRestart"));
  if (const xmlNode* e = FindChild(s, "FlashRequired")) {
    // Without FlashRequired both versions keep their defaults; inside it, each missing version
    // becomes 0.
    d.flashMajorVer = OptionalInt(e, "majorVer", true).value_or(0);
    d.flashMinorVer = OptionalInt(e, "minorVer", true).value_or(0);
  }
  // FunctionToggle is required, and reading it also sets reportNegativeBreak.
  d.featureBits = ReadFeatureBits(RequiredChild(s, "FunctionToggle"), d.reportNegativeBreak);
  return d;
}

std::optional<SurveyDef> ReadSurvey(const xmlNode* root) {
  const xmlNode* surveys = FindChild(root, "Surveys");
  // An absent or childless Surveys element means no survey. A non-empty one must hold a Survey
  // element, and only the first is read.
  if (!surveys || ElementCount(surveys) == 0) return std::nullopt;
  const xmlNode* s = FindChild(surveys, "Survey");
  if (!s) throw XmlError("Element " + NodeLabel(surveys) + " lacks the required element <Survey>");
  SurveyDef d;
  d.url = RequiredAttr(s, "URL");
  d.server = Attr(s, "server");
  d.action = Attr(s, "action");
  // Numbers are parsed only when their attributes are present, so absent ones stay unset rather
  // than failing.
  if (Attr(s, "port")) d.port = RequiredInt(s, "port");
  d.displayName = Attr(s, "displayName");
  if (Attr(s, "minTime")) d.minTime = RequiredInt(s, "minTime");
  if (Attr(s, "extraTime")) d.extraTime = RequiredInt(s, "extraTime");
  return d;
}

std::vector<ApplicationDef> ReadApplications(const xmlNode* root) {
  std::vector<ApplicationDef> apps;
  const xmlNode* list = FindChild(root, "Applications");
  if (!list) return apps;
  for (const xmlNode* a : ElementChildren(list)) {
    ApplicationDef d;
    d.id = RequiredAttr(a, "id");
    d.name = RequiredAttr(a, "name");
    d.path = RequiredAttr(a, "path");
    d.className = Attr(a, "className");
    d.waitForComplete = NotFalse(Attr(a, "waitForComplete"));
    d.hosted = NotFalse(Attr(a, "hosted"));
    // Each optional parameter element, when present, must carry a value attribute.
    if (const xmlNode* e = FindChild(a, "TimeRemainParameter")) d.timeRemainParameter = RequiredAttr(e, "value");
    if (const xmlNode* e = FindChild(a, "URLParameter")) d.urlParameter = RequiredAttr(e, "value");
    if (const xmlNode* e = FindChild(a, "ExamDirParameter")) d.examDirParameter = RequiredAttr(e, "value");
    if (const xmlNode* params = FindChild(a, "Parameters"))
      for (const xmlNode* p : ElementChildren(params))
        SetParameter(d.parameters, RequiredAttr(p, "name"), RequiredAttr(p, "value"));
    // ReturnCodes is required, though it may be empty; the codes stay as text in document order.
    for (const xmlNode* rc : ElementChildren(RequiredChild(a, "ReturnCodes")))
      d.returnCodes.push_back(RequiredAttr(rc, "value"));
    apps.push_back(std::move(d));
  }
  return apps;
}

BlockDef ReadBlock(xmlNode* b) {
  BlockDef d;
  d.id = RequiredAttr(b, "id");
  // Captions go into pages and records as they are: escape them once, here.
  d.caption = XmlAttr(RequiredAttr(b, "caption"));
  d.time = RequiredInt(b, "time");
  d.timed = ExactlyTrue(Attr(b, "istimed"));
  d.breakAfter = NotFalse(Attr(b, "allowBreakAfter"));
  auto scorable = Attr(b, "isScorable");
  // An absent isScorable means unscored. Any value other than "false", even an empty one, means
  // scored.
  d.scored = scorable && *scorable != "false";
  // numCases is set only when Contents holds a QVSItem, and it then counts every element child of
  // Contents.
  if (const xmlNode* contents = FindChild(b, "Contents"); contents && FindChild(contents, "QVSItem"))
    d.numCases = ElementCount(contents);
  d.numItems = OptionalInt(b, "numItems", true);
  // The node is kept so that the items can be read later through BlockItemElements.
  d.node = b;
  return d;
}

DayDef ReadDay(xmlNode* day) {
  DayDef d;
  d.number = RequiredAttr(day, "number");
  d.time = RequiredInt(day, "time");
  d.allocatedBreakTime = RequiredInt(day, "allocatedBreakTime");
  d.timed = ExactlyTrue(Attr(day, "istimed"));
  // The first element child is taken as the block list, whatever its name.
  const xmlNode* container = FirstElementChild(day);
  if (!container) throw XmlError("Element " + NodeLabel(day) + " holds no list of blocks");
  for (xmlNode* b : ElementChildren(container)) d.blocks.push_back(ReadBlock(b));
  d.node = day;
  return d;
}

std::vector<xmlNode*> BlockItemElements(const xmlNode* block) {
  const xmlNode* list = FirstElementChild(block);
  // A block without a first element child is rejected as having no items.
  if (!list) throw XmlError("Element " + NodeLabel(block) + " holds no list of items");
  return ElementChildren(list);
}

int CountCaseTags(const xmlNode* element) {
  const std::string text = NodeXml(element);
  int n = 0;
  // Counts every occurrence of the tag text in the serialised element, nested ones included, and
  // steps one character past each match.
  for (size_t at = text.find("<QVSItem"); at != std::string::npos; at = text.find("<QVSItem", at + 1)) ++n;
  return n;
}

namespace {

// Notes each child of parent that the driver does not read: one whose name is not among those
// found by name (or only a later one of that name), and every child when none is read. Returns
// the children that are read, by name.
class UnreadElements {
 public:
  explicit UnreadElements(std::vector<std::string>& out) : out_(out) {}

  std::vector<const xmlNode*> ByName(const xmlNode* parent, std::initializer_list<std::string_view> names) {
    std::vector<const xmlNode*> read;
    std::vector<std::string> seen;
    for (const xmlNode* child : ElementChildren(parent)) {
      const std::string name = NodeName(child);
      bool known = false;
      // Names are compared exactly, so letter case matters.
      for (std::string_view n : names) known = known || n == name;
      if (!known) {
        Note(child, parent, "is not read by the driver; it is ignored");
      } else if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        // Only the first child of each name is returned; later ones are noted.
        Note(child, parent, "is not read: only the first <" + name + "> is");
      } else {
        seen.push_back(name);
        read.push_back(child);
      }
    }
    return read;
  }
  // With no names accepted, every child is noted as unread.
  void None(const xmlNode* parent) { ByName(parent, {}); }

 private:
  void Note(const xmlNode* e, const xmlNode* parent, const std::string& what) {
    out_.push_back(NodeLabel(e) + " in <" + NodeName(parent) + "> " + what);
  }
  std::vector<std::string>& out_;
};

}  // namespace

std::vector<std::string> UnreadDefinitionElements(const ExamDefinition& d) {
  std::vector<std::string> out;
  UnreadElements unread(out);
  for (const xmlNode* part :
       unread.ByName(d.root, {"StartupParameters", "Settings", "Surveys", "Applications", "Days"})) {
    const std::string name = NodeName(part);
    if (name == "StartupParameters") {
      // The startup parameters are read from attributes only, so any child element is unread.
      unread.None(part);
    } else if (name == "Settings") {
      for (const xmlNode* setting :
           unread.ByName(part, {"DebugScript", "Scoring", "Margins", "AllowBreaks", "IdleTimer", "WarningTimer",
                                "DayWarningTimer", "BlockWarningTimer", "ShutdownTimer", "AllowSameDayRestart",
                                "FlashRequired", "FunctionToggle"}))
        unread.None(setting);
    } else if (name == "Surveys") {
      for (const xmlNode* survey : unread.ByName(part, {"Survey"})) unread.None(survey);
    } else if (name == "Applications") {
      // Every child of Applications is taken as an application, whatever its name, as
      // ReadApplications does.
      for (const xmlNode* app : ElementChildren(part))
        for (const xmlNode* child : unread.ByName(app, {"TimeRemainParameter", "URLParameter", "ExamDirParameter",
                                                        "Parameters", "ReturnCodes"})) {
          const std::string childName = NodeName(child);
          if (childName == "Parameters" || childName == "ReturnCodes") {
            // Entries of Parameters and ReturnCodes are read through their attributes, so their
            // own children are noted.
            for (const xmlNode* entry : ElementChildren(child)) unread.None(entry);
          } else {
            unread.None(child);
          }
        }
    }
  }
  // Days and blocks are walked through their stored nodes, so only those that were read are
  // checked.
  for (const DayDef& day : d.days) {
    const std::vector<xmlNode*> dayChildren = ElementChildren(day.node);
    // The day's first child holds its blocks, whatever its name; nothing else of the day is read.
    for (size_t i = 1; i < dayChildren.size(); ++i)
      out.push_back(NodeLabel(dayChildren[i]) + " in <" + NodeName(day.node) +
                    "> is not read by the driver (only the day's first element, its blocks); it is ignored");
    for (const BlockDef& block : day.blocks) {
      const std::vector<xmlNode*> blockChildren = ElementChildren(block.node);
      // A Contents element is never noted, even when it is not the first child.
      for (size_t i = 1; i < blockChildren.size(); ++i)
        if (NodeName(blockChildren[i]) != "Contents")
          out.push_back(NodeLabel(blockChildren[i]) + " in <" + NodeName(block.node) +
                        "> is not read by the driver (only the block's first element, its items); it is ignored");
      // A block with no children has nothing further to check.
      if (blockChildren.empty()) continue;
      for (const xmlNode* item : ElementChildren(blockChildren[0])) {
        const std::string name = NodeName(item);
        // Only these item kinds are checked, and any child elements they have are noted; other
        // items are not examined.
        if (name == "Medley" || name == "Display" || name == "QVSItem") unread.None(item);
      }
    }
  }
  return out;
}

ExamDefinition ReadExamDefinition(const xmlDoc* doc) {
  ExamDefinition d;
  d.root = xmlDocGetRootElement(doc);
  if (!d.root) throw XmlError("The exam definition has no root element");
  // The readers run in this order, so an incomplete definition fails on the first missing part in
  // that order.
  d.startup = ReadStartupParameters(d.root);
  d.settings = ReadSettings(d.root);
  d.id = RequiredAttr(d.root, "id");
  d.authcode = RequiredAttr(d.root, "authcode");
  d.schedulingId = Attr(d.root, "schedulingId");
  d.applications = ReadApplications(d.root);
  d.survey = ReadSurvey(d.root);
  d.daysNode = FindChild(d.root, "Days");
  // Days is required, but an empty one gives an exam with no days.
  if (!d.daysNode) throw XmlError(kNoDayTags);
  for (xmlNode* day : ElementChildren(d.daysNode)) d.days.push_back(ReadDay(day));
  return d;
}

}  // namespace zul
