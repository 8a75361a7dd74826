#pragma once
// The lab-values search: the lab-values page with the hits of the candidate's search marked.
#include <cstdint>
#include <string>

namespace zul {

class TContentManager;

// The lab-values page with every hit of search (ASCII letters in any case) that begins after
// startPosition (positions from 1) and lies in text, not inside a tag, wrapped in
// <span class="searchresult">...</span>.
std::string MarkLabValueHits(const std::string& page, const std::string& search, int64_t startPosition);
// The content's lab-values page with the hits marked; empty when the page is missing.
std::string SearchLabValues(TContentManager& content, const std::string& search, int64_t startPosition);

}  // namespace zul
