#include "Answers.h"

#include "XmlText.h"

namespace zul {

void TMCQAnswer::AddOption(std::string label, bool checked) {
  options_.push_back({std::move(label), checked});
}

void TMCQAnswer::ClearSelection() {
  for (auto& o : options_) o.checked = false;
}

void TMCQAnswer::Select(const std::string& label) {
  for (auto& o : options_) {
    if (o.label == label) {
      o.checked = true;
      return;
    }
  }
  options_.push_back({label, true});
}

int TMCQAnswer::CheckedCount() const {
  int n = 0;
  for (const auto& o : options_) n += o.checked;
  return n;
}

void TMCQAnswer::WriteXml(std::vector<std::string>& lines) const {
  lines.push_back("<MCQAnswer id=\"" + XmlAttr(id()) + "\" min_response=\"" +
                  std::to_string(minResponses_) + "\" max_response=\"" +
                  std::to_string(maxResponses_) + "\" count=\"" + std::to_string(CheckedCount()) +
                  "\">");
  for (const auto& o : options_)
    lines.push_back("<MCQOption label=\"" + XmlAttr(o.label) + "\" checked=\"" +
                    BoolText(o.checked) + "\"/>");
  lines.push_back("</MCQAnswer>");
}

bool TMCQAnswer::IsCorrect() const {
  // An empty label is a substring of every key, so it would pass the containment test by itself.
  int selected = 0;
  for (const auto& o : options_) {
    if (!o.checked || o.label.empty()) continue;
    if (key_.find(o.label) == std::string::npos) return false;
    ++selected;
  }
  // As many as maxResponses says: with none allowed, choosing nothing is the right answer.
  return selected == maxResponses_;
}

void TMCQAnswer::ApplyKey() {
  for (auto& o : options_) o.checked = !o.label.empty() && key_.find(o.label) != std::string::npos;
}

void TFreeTextAnswer::WriteXml(std::vector<std::string>& lines) const {
  lines.push_back("<FreeTextAnswer id=\"" + XmlAttr(id()) + "\">" + XmlText(text_) +
                  "</FreeTextAnswer>");
}

}  // namespace zul
