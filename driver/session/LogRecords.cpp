/*
 * Turns plain values into the outcome log's record texts, each one XML element as one string.
 * Attribute values go through XmlAttr. Element content is wrapped in CDATA, and some of it first
 * goes through OneLine, BlankControls or Base64Encode. PlaceAttributes and PositionAttributes
 * build the `pos` string that callers pass back into most record builders. The exact blanks
 * between attributes therefore come from both sides: `pos` opens with a blank and, from
 * PositionAttributes, also ends with one. Where a CIN parameter appears (in a navigation error URL
 * or in navigate command parameters), its value is written as "***".
 */
#include "LogRecords.h"

#include <algorithm>

#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

// ` name="value"`, the value escaped.
std::string Attr(std::string_view name, std::string_view value) {
  // The leading blank is what separates this attribute from whatever precedes it, so callers
  // concatenate attributes with no separator of their own.
  std::string out = " ";
  out += name;
  out += "=\"";
  out += XmlAttr(value);
  out += '"';
  return out;
}

std::string NumAttr(std::string_view name, int64_t value) { return Attr(name, std::to_string(value)); }

// A position attribute as the exam's place and timers write it: followed by a blank of its own.
void SpacedAttr(std::string& out, std::string_view name, int64_t value) {
  // Since NumAttr already opens with a blank, two attributes written this way end up two blanks
  // apart, for example ` dayIndex="1"  blockIndex="0" `.
  out += NumAttr(name, value);
  out += ' ';
}
void SpacedAttr(std::string& out, std::string_view name, std::string_view value) {
  out += Attr(name, value);
  out += ' ';
}

// An empty element of the name directly followed by the position attributes.
std::string PositionOnly(std::string_view name, std::string_view pos) {
  // `pos` is appended as is, so its own leading blank is the only one: `<DayTimeExpired
  // dayIndex="0" ... />`.
  std::string out = "<";
  out += name;
  out += pos;
  out += "/>";
  return out;
}

// The same with one blank between the name and the position attributes, as the navigation
// commands write it ("<X />" before any day).
std::string BlankThenPosition(std::string_view name, std::string_view pos) {
  // With `pos` opening with a blank, this yields two blanks after the name, as in `<StartBreak
  // dayIndex="0" .../>`.
  std::string out = "<";
  out += name;
  out += ' ';
  out += pos;
  out += "/>";
  return out;
}

// XML as one line: its line ends as character references, which a reader takes as the same text.
// Inside a CDATA section (a case program's result holds them) a reference would be read back as
// its own letters, so there the section is closed around the line end and opened again after it.
std::string OneLine(std::string_view xml) {
  static constexpr std::string_view kOpen = "<![CDATA[", kClose = "]]>";
  std::string out;
  out.reserve(xml.size() + 16);
  bool inCdata = false;
  for (size_t i = 0; i < xml.size(); ++i) {
    const char c = xml[i];
    // A CDATA opener is copied whole and its index jump skips its remaining letters, so a `[`
    // inside it is never tested again. A `]]>` met outside CDATA falls through to the plain copy
    // one character at a time.
    if (!inCdata && xml.substr(i, kOpen.size()) == kOpen) {
      inCdata = true;
      out += kOpen;
      i += kOpen.size() - 1;
    } else if (inCdata && xml.substr(i, kClose.size()) == kClose) {
      inCdata = false;
      out += kClose;
      i += kClose.size() - 1;
    } else if (c == '\r' || c == '\n') {
      const char* ref = c == '\r' ? "&#13;" : "&#10;";
      // Example: `<![CDATA[a\nb]]>` becomes `<![CDATA[a]]>&#10;<![CDATA[b]]>`, and a reader joins
      // the pieces back into `a`, LF, `b`.
      out += inCdata ? std::string(kClose) + ref + std::string(kOpen) : std::string(ref);
    } else {
      out += c;
    }
  }
  return out;
}

// Every character below code 30 or above "~", other than LF and CR, becomes one blank.
std::string BlankControls(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    // A byte from 0xC0 up is taken as a UTF-8 lead byte, and its continuation bytes are consumed
    // with it. A two-byte letter such as C3 A9 therefore becomes a single blank, not two.
    if (c >= 0xC0)
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
    // Tab (9) falls below 30 and becomes a blank; codes 30 and 31 are kept. A stray continuation
    // byte with no lead byte is replaced by one blank.
    bool keep = c == '\n' || c == '\r' || (c >= 30 && c <= '~');
    out += keep ? static_cast<char>(c) : ' ';
    i += len;
  }
  return out;
}

std::string ExamBlockRecord(std::string_view cmdAndBlank, std::string_view blockId, std::string_view pos,
                            std::string_view scores, int itemCount, std::string_view workstationXml) {
  std::string out = "<ExamBlock cmd=\"";
  // cmdAndBlank carries the closing quote of cmd, and Attr supplies the blank before id. `pos`
  // ends with a blank, so scores and itemCount follow it after two blanks.
  out += cmdAndBlank;
  out += Attr("id", blockId);
  out += pos;
  out += scores;
  out += NumAttr("itemCount", itemCount);
  out += '>';
  out += workstationXml;
  out += "</ExamBlock>";
  return out;
}

std::string TimeStampOnly(std::string_view name, std::string_view timeStamp) {
  std::string out = "<";
  out += name;
  out += ' ';
  out += Attr("timeStamp", timeStamp);
  out += "/>";
  return out;
}

}  // namespace

std::string PlaceAttributes(const RecordPlace& place) {
  std::string out;
  // Block and item attributes are written only when present. Outside a block the text is just
  // dayIndex and timeStamp.
  SpacedAttr(out, "dayIndex", place.dayIndex);
  if (place.block) {
    SpacedAttr(out, "blockIndex", place.block->blockIndex);
    SpacedAttr(out, "itemIndex", place.block->itemIndex);
    SpacedAttr(out, "subitemIndex", place.block->subitemIndex);
    if (place.item) {
      SpacedAttr(out, "itemID", place.item->itemId);
      SpacedAttr(out, "subItemID", place.item->subItemId);
      SpacedAttr(out, "displayIndex", place.item->displayIndex);
    }
  }
  // The time stamp closes the place without a trailing blank. Any timer attribute added after it
  // brings its own leading blank.
  out += Attr("timeStamp", place.timeStamp);
  return out;
}

std::string PositionAttributes(const RecordPlace& place, const RecordTimes& times) {
  std::string out = PlaceAttributes(place);
  // Both app-run values appear together or not at all. The four day and break values below are
  // always written, zero included.
  if (times.appRun) {
    SpacedAttr(out, "appElapsedTime", times.appRun->elapsed);
    SpacedAttr(out, "blockTimeRemainingBeforeLaunch", times.appRun->blockTimeRemainingBeforeLaunch);
  }
  if (times.blockTimeRemaining) SpacedAttr(out, "blockTimeRemaining", *times.blockTimeRemaining);
  SpacedAttr(out, "dayTimeRemaining", times.dayTimeRemaining);
  SpacedAttr(out, "breakTimeElapsed", times.breakTimeElapsed);
  SpacedAttr(out, "breakTimeRemaining", times.breakTimeRemaining);
  SpacedAttr(out, "timerFreq", times.timerFreq);
  return out;
}

std::string StartExamRecord() { return "<StartExam/>"; }
std::string UnauthorizedBreakRecord(std::string_view pos) { return BlankThenPosition("UnauthorizedBreak", pos); }
std::string StartBreakRecord(std::string_view pos) { return BlankThenPosition("StartBreak", pos); }
std::string EndOfSessionDisplayRecord(std::string_view pos) { return BlankThenPosition("EndOfSessionDisplay", pos); }

std::string AppURLNavigateRecord(std::string_view pos, std::string_view url) {
  // The URL is kept as given here; only NavigationErrorRecord passes its URL through
  // UrlWithoutSecrets.
  return "<AppURLNavigate " + std::string(pos) + "><URL>" + Cdata(url) + "</URL></AppURLNavigate>";
}

std::string NavigationErrorRecord(bool surveyStarted, std::string_view status, std::string_view pos,
                                  std::string_view url) {
  // The explicit blank before `pos` sits next to pos's own leading blank, so two blanks follow
  // statusCode.
  const std::string name = surveyStarted ? "SurveyNavigationError" : "NavigationError";
  return "<" + name + Attr("statusCode", status) + " " + std::string(pos) + "><Url>" + Cdata(UrlWithoutSecrets(url)) +
         "</Url></" + name + ">";
}

std::string UrlWithoutSecrets(std::string_view url) {
  std::string out(url);
  const size_t query = out.find('?');
  if (query == std::string::npos) return out;
  // The fragment after `#` is left untouched. Parameters are scanned only between `?` and `#` (or
  // the end).
  size_t end = std::min(out.find('#', query), out.size());
  for (size_t at = query + 1; at < end;) {
    size_t next = std::min(out.find('&', at), end);
    // eq may lie past `next`: a parameter with no `=` is left as it is, and the scan then moves on
    // to the following `&`.
    const size_t eq = out.find('=', at);
    // Names are compared as the command server reads them: decoded.
    if (eq < next && PercentDecode(std::string_view(out).substr(at, eq - at), true) == "CIN") {
      const size_t length = next - eq - 1;
      out.replace(eq + 1, length, "***");
      // Both bounds move by the length change. Example: `p?a=1&CIN=12345#f` turns its 5 digits
      // into `***`, so `next` and `end` go from 15 to 13 and the fragment stays in place. An empty
      // value `CIN=` grows by 3.
      next = next - length + 3;
      end = end - length + 3;
    }
    at = next + 1;
  }
  return out;
}

std::string ItemAnswerRecord(std::string_view mode, std::string_view pos, std::string_view answersXml) {
  // The answers XML is made one line by OneLine, while CDATA sections inside it survive.
  return "<ItemAnswer" + Attr("mode", mode) + std::string(pos) + ">" + OneLine(answersXml) + "</ItemAnswer>";
}

std::string HighlightItemRecord(std::string_view itemId, std::string_view pos, std::string_view data) {
  // The highlight data goes into the CDATA as Base64, so none of its bytes can end the section or
  // break the line.
  return "<HighlightItem" + Attr("name", itemId) + std::string(pos) + ">" + Cdata(Base64Encode(data)) +
         "</HighlightItem>";
}

std::string StrikeoutItemRecord(std::string_view itemId, std::string_view pos, std::string_view markup) {
  return "<StrikeoutItem" + Attr("name", itemId) + std::string(pos) + ">" + Cdata(markup) + "</StrikeoutItem>";
}

std::string AnnotateItemRecord(std::string_view itemId, std::string_view pos, std::string_view annotation) {
  // Only the annotation has its control and non-ASCII characters blanked; the strikeout markup
  // above is wrapped as given.
  return "<AnnotateItem" + Attr("name", itemId) + std::string(pos) + ">" + Cdata(BlankControls(annotation)) +
         "</AnnotateItem>";
}

std::string ScoreReportRecord(std::string_view report) { return OneLine(report); }

std::string LockItemRecord(std::string_view itemId, std::string_view pos, int pageIndex) {
  // pageIndex follows pos's trailing blank, so it stands two blanks after the last timer
  // attribute.
  return "<LockItem" + Attr("name", itemId) + std::string(pos) + NumAttr("pageIndex", pageIndex) + "/>";
}

std::string ExamBlockOpenRecord(std::string_view blockId, std::string_view pos, int itemCount,
                                std::string_view workstationXml) {
  return ExamBlockRecord("open\"", blockId, pos, "", itemCount, workstationXml);
}

std::string ExamBlockEndRecord(std::string_view blockId, std::string_view pos, std::optional<BlockScore> score,
                               int itemCount, std::string_view workstationXml) {
  // Two blanks, not one, stand between cmd and id in the end record.
  const std::string scores = score ? NumAttr("numRight", score->numRight) + NumAttr("numWrong", score->numWrong) : "";
  // A block with no score simply leaves out numRight and numWrong.
  return ExamBlockRecord("end\" ", blockId, pos, scores, itemCount, workstationXml);
}

std::string ExamUnlockedRecord(std::string_view pos) { return PositionOnly("ExamUnlocked", pos); }
std::string IdleTimerExpiredRecord(std::string_view pos) { return PositionOnly("IdleTimerExpired", pos); }
std::string DayTimeExpiredRecord(std::string_view pos) { return PositionOnly("DayTimeExpired", pos); }
std::string BlockTimeExpiredRecord(std::string_view pos) { return PositionOnly("BlockTimeExpired", pos); }
std::string EnableDayTimerRecord(std::string_view pos) { return PositionOnly("EnableDayTimer", pos); }

std::string DayEndRecord(std::string_view pos, int blockCount, std::string_view date) {
  // DayEnd puts `pos` right after the name, while DayStart adds a blank of its own before `pos`.
  return "<DayEnd" + std::string(pos) + NumAttr("blockCount", blockCount) + Attr("date", date) + "/>";
}

std::string ExamCompleteRecord() { return "<ExamComplete/>"; }
std::string ItemReviewRecord(std::string_view timeStamp) { return "<ItemReview" + Attr("timeStamp", timeStamp) + "/>"; }

std::string DayStartRecord(std::string_view pos, int blockCount, std::string_view date) {
  return "<DayStart " + std::string(pos) + NumAttr("blockCount", blockCount) + Attr("date", date) + "/>";
}

std::string AppCrashRecoveryRecord(std::string_view appName, int itemIndex, int subitemIndex,
                                   std::string_view timeStamp, std::string_view itemLog) {
  // This record carries no `pos`: its indices and time stamp are given directly, and the item log
  // is made one line.
  return "<AppCrashRecovery" + Attr("name", appName) + NumAttr("itemIndex", itemIndex) +
         NumAttr("subitemIndex", subitemIndex) + Attr("timeStamp", timeStamp) + "><ItemLog>" + OneLine(itemLog) +
         "</ItemLog></AppCrashRecovery>";
}

std::string QVSItemStateRecord(std::string_view pos, std::string_view state) {
  return "<QVSItemState " + std::string(pos) + ">" + OneLine(state) + "</QVSItemState>";
}

std::string AppLaunchAttemptRecord(std::string_view appName, std::string_view pos) {
  return "<AppLaunchAttempt" + Attr("name", appName) + std::string(pos) + "/>";
}

std::string AppLaunchResultRecord(bool accepted, std::string_view appName, std::string_view pos,
                                  uint32_t returnCode, std::string_view itemLog) {
  // Acceptance picks only the element name; both outcomes carry the return code and the item log.
  const std::string name = accepted ? "AppLaunchSuccess" : "AppLaunchFailure";
  return "<" + name + Attr("name", appName) + std::string(pos) + NumAttr("returnCode", returnCode) + "><ItemLog>" +
         OneLine(itemLog) + "</ItemLog></" + name + ">";
}

std::string AppLaunchRefusedRecord(std::string_view appName, std::string_view pos) {
  // Written with no ItemLog child and with returnCode fixed at 0.
  return "<AppLaunchFailure" + Attr("name", appName) + std::string(pos) + NumAttr("returnCode", 0) + "/>";
}

std::string AppTimerStartedRecord(std::string_view timeStamp) { return TimeStampOnly("AppTimerStarted", timeStamp); }
std::string AppWarningTimerRecord(std::string_view timeStamp) { return TimeStampOnly("AppWarningTimer", timeStamp); }

std::string GetWebServiceRecord(std::string_view pos, std::string_view server, std::string_view action,
                                std::string_view paramLines) {
  // server, action and paramLines are joined in quotes without any escaping, all inside a single
  // CDATA section.
  return "<GetWebService" + std::string(pos) + ">" +
         Cdata("server=\"" + std::string(server) + "\" action=\"" + std::string(action) + "\" Params=\"" +
               std::string(paramLines) + "\"") +
         "</GetWebService>";
}

std::string ExtraSurveyTimeRecord(uint32_t originalDayRemaining, int64_t newDayRemaining, std::string_view pos) {
  // Both remaining-day values come before `pos` here, which is the reverse of most records.
  return "<ExtraSurveyTime" + NumAttr("originalDayRemaining", originalDayRemaining) +
         NumAttr("newDayRemaining", newDayRemaining) + std::string(pos) + "/>";
}

std::string StartSurveyRecord(std::string_view pos, std::string_view url, std::string_view paramLines) {
  return "<StartSurvey" + std::string(pos) + ">" +
         Cdata("URL=\"" + std::string(url) + "\" Params=\"" + std::string(paramLines) + "\"") + "</StartSurvey>";
}

std::string NavigateCommandRecord(const std::string& command, const std::string& positionAttributes,
                                  const std::vector<std::pair<std::string, std::string>>& params) {
  std::string record = "<NavigateCommand name=\"" + XmlAttr(command) + "\"" + positionAttributes;
  // With zero parameters or one, no Parameters element is written at all. A lone CIN parameter
  // therefore leaves no trace.
  if (params.size() < 2) return record + "/>";
  std::vector<std::string> entries;
  entries.reserve(params.size());
  // The identity code is a secret: the record keeps that it was sent, never what was sent.
  for (const auto& [name, value] : params) entries.push_back(name + "=" + (name == "CIN" ? "***" : value));
  // Example: parameters a=1 and CIN=99 become the entries `a=1` and `CIN=***` before CommaText
  // joins them.
  return record + "><Parameters>" + Cdata(CommaText(entries)) + "</Parameters></NavigateCommand>";
}

}  // namespace zul
