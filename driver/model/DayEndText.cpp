#include "DayEndText.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "XmlText.h"

namespace zul {

std::uint32_t BankedBreakMs(std::int64_t blockTimeLeftMs, bool noTimers) {
  if (noTimers) return 0;
  std::int64_t banked = blockTimeLeftMs - 5000;
  if (banked <= 0) return 0;
  return banked > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(banked);
}

std::string PercentCorrectText(double percent) {
  if (!(percent > 0)) return "0";  // also NaN
  if (percent >= 99.5) return "100";
  // The value's first 15 significant digits, then rounded to 2 with halves away from zero, so that
  // 12.5 gives "13" as a person would read it (binary noise below the 15th digit is ignored).
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.14e", percent);  // d.dddddddddddddde+XX
  int d1 = buf[0] - '0', d2 = buf[2] - '0', d3 = buf[3] - '0';
  int exponent = std::atoi(buf + 17);
  int two = d1 * 10 + d2 + (d3 >= 5 ? 1 : 0);
  if (two == 100) {
    two = 10;
    ++exponent;
  }
  // value = two * 10^(exponent - 1)
  std::string out;
  if (exponent >= 1) {
    long v = two;
    for (int i = 1; i < exponent; ++i) v *= 10;
    return std::to_string(v);
  }
  std::string digits = std::to_string(two);  // two digits
  if (exponent == 0) {
    out = digits.substr(0, 1) + "." + digits.substr(1);
  } else {
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

namespace {

// Replaces every placeholder of the table in one left-to-right pass.
std::string Substitute(std::string_view page,
                       std::initializer_list<std::pair<std::string_view, std::string>> table) {
  std::string out;
  out.reserve(page.size() + 256);
  size_t i = 0;
  while (i < page.size()) {
    bool hit = false;
    for (const auto& [from, to] : table) {
      if (!from.empty() && page.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) out += page[i++];
  }
  return out;
}

}  // namespace

std::string FillEndPage(std::string_view page, const EndPageValues& v) {
  std::string percent = v.scoring ? PercentCorrectText(v.percentCorrect) + "%" : "$PERCENTCORRECT$";
  std::string out = Substitute(
      page, {{"$PERCENTCORRECT$", percent},
             {"$DATE$", HtmlEscape(v.date)},
             {"$EXAMNAME$", HtmlEscape(v.examTitle)},
             {"$CANDIDATENAME$", HtmlEscape(v.candidateName)},
             {"$CENTERID$", HtmlEscape(v.centerId)},
             {"$SCHEDULINGID$", HtmlEscape(v.schedulingId)},
             {"id=\"eodReturn\"", v.lastDay ? "id=\"eodReturn\" style=\"visibility: hidden\""
                                            : "id=\"eodReturn\""}});
  if (v.lastDay) {
    size_t from = out.find("<span id=\"eodDayNotice\"");
    if (from != std::string::npos) {
      size_t to = out.find("</span>", from);
      if (to != std::string::npos) out.erase(from, to - from);
    }
  }
  return out;
}

std::string FillAuthenticatePage(std::string_view page, std::string_view candidateName) {
  return Substitute(page, {{"$CANDIDATENAME$", HtmlEscape(candidateName)}});
}

}  // namespace zul
