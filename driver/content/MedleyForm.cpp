#include "MedleyForm.h"

#include <optional>
#include <set>
#include <string_view>

#include "XmlDom.h"

namespace zul {
namespace {

constexpr const char* kMedleyTypes[] = {"A", "G", "AP", "F", "B", "K", "R", "RP", "E"};

// Where a form's element may stand: its name, its parent's name, and whether its content is the
// page's own HTML (not looked into).
struct FormElement {
  std::string_view name;
  std::string_view parent;
  bool html;
};

constexpr FormElement kContentForm[] = {
    {"Page", "Medley", false},    {"Stem", "Page", true},     {"Choices", "Page", false},
    {"FreeText", "Page", false},  {"Choice", "Choices", true}, {"Columns", "Choices", false},
    {"Column", "Columns", true},
};

constexpr FormElement kGenericForm[] = {
    {"Section", "U25163", false}, {"Text", "Section", true},  {"Question", "Section", false},
    {"Prompt", "Question", true}, {"Choice", "Question", true},
};

class FormCheck {
 public:
  explicit FormCheck(MedleyFormReport& report) : r_(report) {}

  // Names every element below parent that the form does not place there.
  template <size_t N>
  void Unknown(const xmlNode* parent, const FormElement (&form)[N]) {
    const std::string parentName = NodeName(parent);
    for (const xmlNode* child : ElementChildren(parent)) {
      const std::string name = NodeName(child);
      const FormElement* known = nullptr;
      for (const FormElement& e : form)
        if (e.name == name && e.parent == parentName) known = &e;
      if (!known) {
        r_.unknown.push_back(NodeLabel(child) + " in <" + parentName + "> is not part of a medley; it is ignored");
        continue;
      }
      if (!known->html) Unknown(child, form);
    }
  }

  // The attribute's value, or a fault naming it.
  std::optional<std::string> Required(const xmlNode* e, const char* name) {
    std::optional<std::string> v = Attr(e, name);
    if (!v) Fault(e, std::string("lacks the attribute \"") + name + "\"");
    return v;
  }

  void Integer(const xmlNode* e, const char* name, bool required) {
    std::optional<std::string> v = required ? Required(e, name) : Attr(e, name);
    if (!v || (!required && v->empty())) return;
    try {
      ParseInt(e, name, *v);
    } catch (const XmlError&) {
      Fault(e, std::string("attribute \"") + name + "\" is not an integer: \"" + *v + "\"");
    }
  }

  void Boolean(const xmlNode* e, const char* name) {
    std::optional<std::string> v = Attr(e, name);
    if (!v) return;
    try {
      ParseBoolText(e, name, *v);
    } catch (const XmlError&) {
      Fault(e, std::string("attribute \"") + name + "\" is not a boolean: \"" + *v + "\"");
    }
  }

  void Type(const xmlNode* e, const char* name) {
    std::optional<std::string> type = Required(e, name);
    if (type && !KnownMedleyType(*type))
      Fault(e, std::string("attribute \"") + name + "\" is \"" + *type + "\", not a medley type (" +
                   MedleyTypeList() + ")");
  }

  void Fault(const xmlNode* e, const std::string& what) { r_.faults.push_back(Label(e) + " " + what); }

  // "<Page refid="P1"> (line 3)": the element as an author finds it.
  static std::string Label(const xmlNode* e) {
    std::string label = NodeLabel(e);
    for (const char* key : {"refid", "qid", "id"}) {
      std::optional<std::string> v = Attr(e, key);
      if (v && NodeName(e) != "Medley" && NodeName(e) != "U25163") {
        label.insert(label.find('>'), std::string(" ") + key + "=\"" + *v + "\"");
        break;
      }
    }
    return label;
  }

 private:
  MedleyFormReport& r_;
};

void CheckContentForm(const xmlNode* medley, FormCheck& check) {
  check.Type(medley, "type");
  const std::vector<xmlNode*> children = ElementChildren(medley);
  std::set<std::string> refids;
  int pages = 0;
  for (const xmlNode* page : children) {
    if (NodeName(page) != "Page") continue;
    ++pages;
    if (std::optional<std::string> refid = check.Required(page, "refid"))
      if (!refids.insert(*refid).second) check.Fault(page, "has the refid of an earlier page");
    check.Required(page, "displayName");
    check.Boolean(page, "answerable");
    const xmlNode* choices = FindChild(page, "Choices");
    const xmlNode* freeText = FindChild(page, "FreeText");
    // Options outside a Choices element (a misspelt or missing Choices) never reach the page.
    if (!choices && !freeText) {
      for (const xmlNode* child : ElementChildren(page))
        if (NodeName(child) == "Choice" || FindChild(child, "Choice")) {
          check.Fault(page, "has <Choice> options but no <Choices>");
          break;
        }
    }
    if (choices) {
      if (std::optional<std::string> type = check.Required(choices, "type"); type && *type != "list" && *type != "table")
        check.Fault(choices, "attribute \"type\" is \"" + *type + "\", neither \"list\" nor \"table\"");
      check.Integer(choices, "min", false);
      check.Integer(choices, "max", false);
      int options = 0;
      for (const xmlNode* choice : ElementChildren(choices))
        if (NodeName(choice) == "Choice") {
          ++options;
          check.Required(choice, "label");
        }
      if (options == 0) check.Fault(choices, "has no <Choice>");
    }
    if (freeText) check.Integer(freeText, "size", true);
  }
  if (pages == 0) check.Fault(medley, "has no <Page>");
}

void CheckGenericForm(const xmlNode* medley, FormCheck& check) {
  check.Type(medley, "kind");
  int pages = 0;
  for (const xmlNode* section : ElementChildren(medley)) {
    if (NodeName(section) != "Section") continue;
    bool questions = false;
    for (const xmlNode* question : ElementChildren(section)) {
      if (NodeName(question) != "Question") continue;
      questions = true;
      ++pages;
      check.Required(question, "qid");
      check.Required(question, "label");
      check.Integer(question, "min", false);
      check.Integer(question, "max", false);
      int options = 0;
      for (const xmlNode* choice : ElementChildren(question))
        if (NodeName(choice) == "Choice") {
          ++options;
          check.Required(choice, "tag");
        }
      if (options == 0) check.Fault(question, "has no <Choice>");
    }
    if (!questions) {
      ++pages;
      check.Required(section, "name");
    }
  }
  if (pages == 0) check.Fault(medley, "has no <Section>");
}

}  // namespace

bool KnownMedleyType(const std::string& type) {
  for (const char* t : kMedleyTypes)
    if (type == t) return true;
  return false;
}

std::string MedleyTypeList() {
  std::string list;
  for (const char* t : kMedleyTypes) list += (list.empty() ? "" : ", ") + std::string(t);
  return list;
}

MedleyFormReport CheckMedleyForm(const xmlNode* root) {
  MedleyFormReport report;
  FormCheck check(report);
  const std::string name = NodeName(root);
  if (name == "Medley") {
    CheckContentForm(root, check);
    check.Unknown(root, kContentForm);
  } else if (name == "U25163") {
    CheckGenericForm(root, check);
    check.Unknown(root, kGenericForm);
  } else {
    report.faults.push_back("the root element " + NodeLabel(root) + " is neither <Medley> nor <U25163>");
  }
  return report;
}

}  // namespace zul
