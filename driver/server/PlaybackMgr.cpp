#include "PlaybackMgr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "CommandHost.h"
#include "DayEndText.h"
#include "Exam.h"
#include "ExamFact.h"
#include "QVSItem.h"
#include "ParamCheck.h"
#include "RestartInfo.h"
#include "VEXAHyperStr.h"
#include "XmlDom.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr const char* kOK = "<OK/>";
constexpr const char* kOk = "<Ok/>";
constexpr const char* kError = "<Error/>";
constexpr const char* kUnhandled = "<Unhandled/>";
constexpr const char* kNotHandled = "<NotHandled/>";

bool PlainIdentifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

// A whole decimal number (an optional minus sign, then digits only) that fits 32 bits.
std::optional<long> WholeNumber(const std::string& text) {
  if (!text.empty() && text[0] == '+') return std::nullopt;
  std::optional<int64_t> v = ParseWholeNumber(text);
  if (!v) return std::nullopt;
  return static_cast<long>(*v);
}

// The XML of the element's first child with the CDATA markers taken out.
std::string FirstChildData(const xmlNode* element) {
  std::string text = element && element->children ? NodeXml(element->children) : std::string();
  ReplaceAll(text, "<![CDATA[", "", false);
  ReplaceAll(text, "]]>", "", false);
  return text;
}

std::string AttrOr(const xmlNode* node, const char* name) { return Attr(node, name).value_or(""); }

// The note as its AnnotateItem record keeps it: every character below code 30 or above "~"
// other than LF and CR is one blank.
std::string AsRecorded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (c >= 0xC0)
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
    out += c == '\n' || c == '\r' || (c >= 30 && c <= '~') ? static_cast<char>(c) : ' ';
    i += len;
  }
  return out;
}

// An ERROR record for which the candidate saw no error page: a status request is the page's
// own, and its failure answer is never shown.
bool ShownNoPage(const std::string& message) {
  for (const char* unseen : {"status request failed: ", "Application URL refused: "})
    if (message.compare(0, std::strlen(unseen), unseen) == 0) return true;
  return false;
}

bool Among(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

std::string PlaybackEvent(const std::string& scriptFunction, const std::string& name,
                          const std::vector<EventField>& fields, bool semicolon) {
  std::string s = scriptFunction + "(" + JsString(name) + ",{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) s += ",";
    s += PlainIdentifier(fields[i].name) ? fields[i].name : JsString(fields[i].name);
    s += ": ";
    s += fields[i].number ? fields[i].value : JsString(fields[i].value);
  }
  s += "})";
  if (semicolon) s += ";";
  return s;
}

TPlaybackManager::TPlaybackManager(ICommandHost& host, std::function<void(bool)> setPageReady,
                                   std::function<bool()> waitForPage)
    : host_(host), setPageReady_(std::move(setPageReady)), waitForPage_(std::move(waitForPage)) {
  if (!setPageReady_) setPageReady_ = [](bool) {};
  if (!waitForPage_) waitForPage_ = [] { return true; };
}

std::optional<std::string> TPlaybackManager::TakePendingCheck() {
  std::lock_guard<std::mutex> hold(pendingLock_);
  return std::exchange(pendingCheck_, std::nullopt);
}

std::string TPlaybackManager::TakeNote(const std::string& recorded) {
  std::optional<std::string> note;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    note = std::exchange(pendingNote_, std::nullopt);
  }
  return note && AsRecorded(*note) == recorded ? *note : recorded;
}

void TPlaybackManager::Authenticate(const std::string& cin) {
  ClearPageReady();
  Send("authenticate", {{"CIN", cin}});
}

void TPlaybackManager::Pause() { std::this_thread::sleep_for(pause_); }

void TPlaybackManager::Send(const std::string& name, const std::vector<EventField>& fields, bool semicolon) {
  host_.RunScript(PlaybackEvent(scriptFunction, name, fields, semicolon));
}

void TPlaybackManager::NavigateCommand(const std::string& query) {
  host_.NavigateTo(host_.ServerUrl() + "navigate?" + query + "&junk=" + host_.MakeCacheBuster());
}

std::string TPlaybackManager::PlayRecord(const std::string& record) {
  std::string reply = kUnhandled;
  XmlDoc doc = ParseXml(record, "playback record");
  TBuiltExam* built = exam_.load();
  if (!built) throw std::runtime_error("There is no exam to play the record in.");
  TExam& exam = built->Exam();
  exam.RequireLogging();  // every record played changes the exam
  exam.Timers().ReloadFromRecord(record);

  xmlNode* root = xmlDocGetRootElement(doc.get());
  const std::string element = NodeName(root);
  // An identity check followed by neither outcome (a check without a code writes none) passed:
  // it is played before this record, once the page has shown it.
  const bool refusedCheck = element == "ERROR" && FirstChildData(root) == kRefusedCinMessage;
  std::optional<std::string> check = TakePendingCheck();
  if (check && element != "ExamUnlocked" && !refusedCheck) {
    Authenticate(*check);
    waitForPage_();
    check.reset();
  }
  if (element == "ExamStartup") controlMarks_ = WritesControlMarks(AttrOr(root, "driverVersion"));
  if (element == "ExamRestart") {
    if (AttrOr(root, "type") == "block") {
      // The page the candidate saw on the start that continued the exam: the start page of an
      // exam under way, the identity page where the exam has a code. (Asked as a check, the
      // replay would pass it and show the exam unlocked.) The page changes: its answer waits.
      ClearPageReady();
      NavigateCommand("command=startexam");
      ExamGuard hold(exam.Lock());
      exam.RequireAuthentication();
      if (!exam.IsBlockOpen()) exam.OpenNextBlock();
    }
    reply = kOk;
  } else if (element == "Shutdown") {
    NavigateCommand("command=shutdown");
    reply = kOk;
  } else if (element == "NavigateCommand") {
    reply = Navigate(exam, root);
  } else if (element == "StatusCommand") {
    reply = Status(exam, root);
  } else if (element == "ExamBlock") {
    const std::string cmd = AttrOr(root, "cmd");
    reviewShown_ = false;
    if (cmd == "end") {
      Pause();
      ClearPageReady();
      Send("end_block");
    } else if (cmd == "open" && !BlockOpen(exam)) {
      // The candidate's page opened the next block (the end of a break, "Go on" at a block's
      // end): the replay opens it the same way, and shows the page the candidate was given then,
      // the identity page where the exam asks for the code again.
      ClearPageReady();
      NavigateCommand("command=openblock");
    }
    reply = kOK;
  } else if (element == "AnnotateItem") {
    Send("annotate", {{"text", TakeNote(WholeText(root, controlMarks_))}});
  } else if (element == "UnauthorizedBreak") {
    ClearPageReady();
    Pause();
    Send("lock");
    reply = kOK;
  } else if (element == "ExamGoto") {
    reply = ExamGoto(*built, root);
  } else if (element == "HighlightItem") {
    Send("highlight", {{"data", Base64Decode(FirstChildData(root))}});
    reply = kOK;
  } else if (element == "StrikeoutItem") {
    // The markup may span several CDATA sections and character references (line ends, non-ASCII
    // characters): the element's whole text is the markup.
    Send("strikeout", {{"data", WholeText(root, controlMarks_)}});
    reply = kOK;
  } else if (element == "LabValsSearchRequest") {
    // A start that is not a whole number is the search's default start, 0.
    std::optional<long> start = WholeNumber(AttrOr(root, "startChar"));
    Send("lab_search",
         {{"searchString", AttrOr(root, "searchString")}, {"startChar", std::to_string(start.value_or(0)), true}},
         true);
    Pause();
    reply = kOK;
  } else if (element == "AppLaunchAttempt") {
    {
      ExamGuard hold(exam.Lock());
      if (TBasicItem* item = exam.CurrentItem()) item->SetLaunchCount(item->launchCount() + 1);
    }
    CaseCheck(exam, root);
    reply = kOk;
  } else if (Among(element, {"AppCrashRecovery", "AppLaunchSuccess", "AppLaunchFailure"})) {
    CaseCheck(exam, root);
    host_.RunScript("KELM.exam.Navigator.getItemContentAfterLaunch()");
    reply = kOk;
  } else if (element == "ERROR") {
    const std::string message = FirstChildData(root);
    if (refusedCheck) {
      // The candidate saw the identity page again with its message, not the error page.
      exam.PlaybackRefuseNextCheck();
      Authenticate(check.value_or("***"));
    } else if (!ShownNoPage(message)) {
      host_.SetErrorText(message);
      host_.NavigateTo(exam.ExamURL() + "error");
    }
    reply = "</OK>";
  } else if (element == "ExamUnlocked") {
    if (check) {
      Authenticate(*check);
      reply = kOk;
    }
  } else if (element == "StartBreak") {
    // The break the candidate took from the block's end: the page goes to the break page.
    ClearPageReady();
    Send("start_break");
    reply = kOK;
  } else if (element == "ItemReview") {
    // The block's review page, with the marks and notes the candidate saw there.
    reviewShown_ = true;
    ClearPageReady();
    host_.NavigateTo(host_.ServerUrl() + "status?command=itemreview&junk=" + host_.MakeCacheBuster());
    reply = kOK;
  } else if (element == "IdleTimerExpired") {
    exam.RequireAuthentication();
    reply = kOk;
  }
  return reply;
}

bool TPlaybackManager::BlockOpen(TExam& exam) {
  ExamGuard hold(exam.Lock());
  return exam.IsBlockOpen();
}

void TPlaybackManager::CaseCheck(TExam& exam, xmlNode* record) {
  const std::string xml = NodeXml(record);
  if (xml.find("<TRANSACTION_TYPE>32</TRANSACTION_TYPE>") == std::string::npos &&
      xml.find("<TRANSACTION_TYPE>20</TRANSACTION_TYPE>") == std::string::npos)
    return;
  ExamGuard hold(exam.Lock());
  if (auto* qvs = dynamic_cast<TQVSItem*>(exam.CurrentItem())) {
    qvs->SetComplete(true);
    qvs->SetAppComplete(true);
  }
}

std::string TPlaybackManager::ExamGoto(TBuiltExam& built, xmlNode* record) {
  TExam& exam = built.Exam();
  const int32_t day = RequiredInt(record, "dayIndex");
  const int32_t block = OptionalInt(record, "blockIndex", false).value_or(0);
  const int32_t item = OptionalInt(record, "itemIndex", false).value_or(0);
  const int32_t subitem = OptionalInt(record, "subitemIndex", false).value_or(0);
  {
    ExamGuard hold(exam.Lock());
    // A negative index is outside the exam as much as one past its end.
    if (day < 0 || day >= exam.Days().Count()) return kError;
    TExamDay& examDay = exam.Days().Items(day);
    if (block < 0 || block >= examDay.BlockCount()) return kError;
    TExamBlock& b = *examDay.Block(block);
    built.LoadBlockItems(b);
    // An item or page outside the block would leave every later page build failing.
    if (item < 0 || item >= b.ItemCount()) return kError;
    TBasicItem& target = b.ItemList().Items(item);
    if (subitem < 0 || subitem >= std::max(target.PageCount(), 1)) return kError;
    exam.PlaybackGoto(day, block, item, subitem);
  }
  ClearPageReady();
  NavigateCommand("command=do_refresh");
  return kOK;
}

std::string TPlaybackManager::Navigate(TExam& exam, xmlNode* record) {
  const std::string name = AttrOr(record, "name");
  xmlNode* parameters = FindChild(record, "Parameters");
  const AnswerFields fields = FieldsFromCommaText(parameters ? WholeText(parameters, controlMarks_) : std::string());
  // The page asks for "gotoitem" and the record keeps the name it was asked with; both are the
  // same command.
  if (name == "goto_item" || name == "gotoitem") {
    const std::string num = FieldValue(fields, "num");
    std::optional<long> n = WholeNumber(num);
    if (!n) return kError;
    // From the block's review the page goes back to an item page whichever page it names.
    if (AttrOr(record, "displayIndex") != num || reviewShown_.exchange(false)) ClearPageReady();
    if (*n != 0) --*n;
    Send("goto_item", {{"itemIndex", std::to_string(*n), true}});
    return kOK;
  }
  if (name == "lock_page") {
    // The page locked as the candidate's was: what the candidate's exam refused on it afterwards
    // is refused in the replay too. (The LockItem record after it names the item shown and its
    // page, which need not be the page locked: the request is what is played.)
    exam.Items().LockItem(fields);
    return kOK;
  }
  if (name == "authenticate") {
    if (exam.ExamInfo().CIN.empty()) {
      Authenticate(FieldValue(fields, "CIN"));
    } else {
      std::lock_guard<std::mutex> hold(pendingLock_);
      pendingCheck_ = FieldValue(fields, "CIN");
    }
    return kOK;
  }
  if (name == "next" || name == "prev") {
    bool here = false;
    {
      ExamGuard hold(exam.Lock());
      TExamBlock* block = exam.CurrentBlock();
      TBasicItem* item = exam.CurrentItem();
      here = block && item && AttrOr(record, "itemIndex") == std::to_string(block->currentItem()) &&
             AttrOr(record, "subitemIndex") == std::to_string(item->subItemIndex());
    }
    if (here) {
      ClearPageReady();
      Send(name);
    }
    return kOK;
  }
  return kNotHandled;
}

std::string TPlaybackManager::Status(TExam& exam, xmlNode* record) {
  const std::string name = AttrOr(record, "name");
  const AnswerFields fields = FieldsFromCommaText(WholeText(record, controlMarks_));
  auto field = [&](const char* n) { return EventField{n, FieldValue(fields, n)}; };
  if (name == "answer_item") {
    std::string current;
    {
      ExamGuard hold(exam.Lock());
      if (TBasicItem* item = exam.CurrentItem()) current = item->medleyId();
    }
    const std::string medley = FieldValue(fields, "medley");
    if (!current.empty() && medley == current) {
      // An item with several answers (choose two) reads one field per choice, id + "_" + the
      // choice: each such field goes along under its own name, after the four of every answer.
      const std::string id = FieldValue(fields, "id");
      std::vector<EventField> event{field("id"), field("medley"), {"answer", FieldValue(fields, id)}, field("mode")};
      if (!id.empty())
        for (const auto& [n, v] : fields)
          if (n.size() > id.size() + 1 && n.compare(0, id.size() + 1, id + "_") == 0) event.push_back({n, v});
      Send("answer_item", event, true);
    } else {
      exam.Items().AnswerItem(fields);
    }
  } else if (name == "annotate") {
    // Not played itself: its AnnotateItem record follows.
    std::lock_guard<std::mutex> hold(pendingLock_);
    pendingNote_ = XmlChars(Base64Decode(FieldValue(fields, "annotation")));
    return kNotHandled;
  } else if (name == "show_exhibit") {
    Send(name, {field("name")}, true);
    Pause();
  } else if (Among(name, {"show_labs", "show_labs_si", "hide_labs_si", "annotate_open", "calculator_open",
                          "show_lock", "show_clock", "show_endblock"})) {
    Send(name);
    Pause();
  } else if (name == "lab_category") {
    Send(name, {field("catg")}, true);
    Pause();
  } else if (name == "show_block_time_warning" || name == "show_exam_time_warning") {
    TTimerManager& timers = exam.Timers();
    Send(name,
         {{"blockRemaining", std::to_string(timers.BlockWarning() / 60)},
          {"dayRemaining", std::to_string(timers.DayWarning() / 60)}},
         true);
  } else if (name == "mark") {
    std::vector<EventField> all;
    for (const auto& [n, v] : fields) all.push_back({n, v});
    Send(name, all);
  } else if (Among(name, {"hide_labs", "calculator_close", "hide_clock", "hide_exhibit", "cancel_lock",
                          "cancel_endblock", "end_block", "start_break", "next_block", "ack_proceed",
                          "ack_block_time_warning", "ack_exam_time_warning", "annotate_close", "cancel_proceed"})) {
    Send(name);
  } else if (name == "auto_break_started") {
    Send("start_break");
  } else if (name == "end_unauthorized_break") {
    ClearPageReady();
    Send(name);
    Pause();
  } else if (name == "show_proceed") {
    Send(name, {field("pageName"), field("nextPageName")}, true);
    Pause();
  } else {
    return kNotHandled;
  }
  return kOK;
}

}  // namespace zul
