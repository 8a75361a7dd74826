#pragma once
// The forms a medley is written in, as the pool's conversion stylesheets read them: the content
// form (root Medley) and the generic form (root U25163). Checking a medley against its form finds
// what the conversion would pass over without a word: a missing required element or attribute
// gives a page without options or an item that fails only when its block opens.
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace zul {

// The medley types the driver builds items of (exact case).
bool KnownMedleyType(const std::string& type);
// "A, G, AP, F, B, K, R, RP, E", for messages.
std::string MedleyTypeList();

struct MedleyFormReport {
  // What keeps the medley from building as it is meant to, one phrase each, naming the element
  // (with its line) and the attribute at fault.
  std::vector<std::string> faults;
  // Elements the form does not know, where it would pass over them.
  std::vector<std::string> unknown;
};

// Checks the medley document's root against its form. Text inside the HTML parts (Stem, Choice,
// Text, Prompt, Column, Cell) is free and not looked into.
MedleyFormReport CheckMedleyForm(const xmlNode* root);

}  // namespace zul
