#pragma once
// Texts and figures of the end of a block and of a day: the banked break time, the percent
// correct, the end-of-session and authentication pages with their placeholders, and the message
// recorded for a refused identity code.
#include <cstdint>
#include <string>
#include <string_view>

namespace zul {

// Block time left over at a block's end that is added to the break allowance: the time left less
// 5000 ms, never below 0 (the time left may come in as any signed figure), and 0 under -NOTIMERS.
std::uint32_t BankedBreakMs(std::int64_t blockTimeLeftMs, bool noTimers);

// Percent correct as the end page shows it (without the "%"): at most 2 significant digits in
// fixed notation, halves rounded away from zero, trailing zeros and point dropped ("88", "5.3",
// "0"); 99.5 and above is "100".
std::string PercentCorrectText(double percent);

struct EndPageValues {
  bool scoring = false;   // "$PERCENTCORRECT$" is replaced only when scoring is on
  double percentCorrect = 0;
  std::string date;       // short date text
  std::string examTitle;
  std::string candidateName;
  std::string centerId;
  std::string schedulingId;
  bool lastDay = false;   // hides the return control and drops the day notice
};

// The end-of-session page from its template: every placeholder replaced (the values HTML-escaped,
// in one pass, so a value is never searched again for placeholders); on the last day
// `id="eodReturn"` gets `style="visibility: hidden"` and the text from the first
// `<span id="eodDayNotice"` up to the next "</span>" is removed.
std::string FillEndPage(std::string_view page, const EndPageValues& values);

// The authentication page from its template: every "$CANDIDATENAME$" replaced by the HTML-escaped name.
std::string FillAuthenticatePage(std::string_view page, std::string_view candidateName);

// What the error record says when an identity code is refused: never the code that was typed.
inline constexpr const char* kRefusedCinMessage = "Invalid CIN";

}  // namespace zul
