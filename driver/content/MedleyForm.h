#pragma once
// What a medley is judged by. A pool writes its medleys in a vocabulary of its own, which only
// its conversion stylesheets know; the driver reads the converted documents. So a medley is
// judged by what its conversion makes (see TExamFactory::CheckMedley), and an element of it is
// taken as unknown only when the pool's stylesheets pass it over: no expression of theirs names
// it and no converted document holds it.
#include <libxml/tree.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

// The medley types the driver builds items of (exact case).
bool KnownMedleyType(const std::string& type);
// "A, G, AP, F, B, K, R, RP, E", for messages.
std::string MedleyTypeList();

struct MedleyFormReport {
  // What keeps the medley from building as it is meant to, one phrase each.
  std::vector<std::string> faults;
  // Elements the pool's stylesheets pass over, with their lines.
  std::vector<std::string> unknown;
};

// Adds the name of every element written in the XML text ("<name") to names.
void ElementNamesOfText(std::string_view xml, std::set<std::string>& names);
// Adds the name of every element of the tree to names.
void ElementNamesOfTree(const xmlNode* root, std::set<std::string>& names);

// The elements below the medley's root that the stylesheets pass over: neither in tested (the
// names their expressions test) nor in produced (the names the converted documents hold). An
// element in tested is looked into; one only in produced is copied, and its content with it.
// None at all when tested holds kAnyName (Xslt.h).
std::vector<std::string> PassedOverElements(const xmlNode* root, const std::set<std::string>& tested,
                                            const std::set<std::string>& produced);

}  // namespace zul
