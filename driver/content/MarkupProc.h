#pragma once
// Marks the options a candidate struck out in a rendered item page: within each form, the row
// and the text span that follow an option's identifier get the class "st".
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class TMarkupProcessor {
 public:
  // markup: the page script's strike-out data, a comma text of option identifiers. Text outside
  // any form is never changed. The highlight data is not used here.
  std::string Process(const std::string& html, std::string_view highlight, std::string_view markup);
  // One form's text with the struck options marked; empty when nothing is struck.
  std::string MarkStruck(std::string segment) const;

 private:
  std::vector<std::string> struck_;
};

}  // namespace zul
