#include "HTTPCmdHandler.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "Exam.h"
#include "ExamError.h"
#include "ExamFact.h"
#include "ExamFlow.h"
#include "ItemPages.h"
#include "LogRecords.h"
#include "ParamCheck.h"
#include "VEXAHyperStr.h"
#include "XmlText.h"

namespace zul {
namespace {

constexpr const char* kUnauthBreakPage = ".\\html\\UnauthBreakPage.html";
constexpr const char* kPleaseWaitPage = ".\\html\\PleaseWait.html";
constexpr const char* kBreakPage = ".\\html\\BreakPage.html";
constexpr const char* kEndBlockPage = ".\\html\\EndBlock.html";
constexpr const char* kCinErrorHidden = "<div class=\"cinerror\" style=\"visibility: hidden";
constexpr const char* kCinErrorVisible = "<div class=\"cinerror\" style=\"visibility: visible";
constexpr const char* kBody = "<body>";
constexpr const char* kUnauthorizedBody = "<body class=\"unauthorized\">";
constexpr const char* kGetItemContent = "KELM.exam.Navigator.getItemContent()";

void Xml(HttpAnswer& answer, std::string text) { answer.SetText(std::move(text), "text/xml"); }

// The failure answer of a dispatcher: status 500 whose body is the error page with the reason,
// so that a browser sent to the request shows the driver's page, and a page script that asked
// reads the reason.
void FailureAnswer(HttpAnswer& answer, std::string errorPage) {
  answer = HttpAnswer{};
  answer.status = 500;
  answer.SetText(std::move(errorPage));
}

// The commands that move within the open block; a candidate without a CIN reaches them even
// when the exam would otherwise answer with the item page.
bool IsItemCommand(const std::string& c) {
  return c == "gotoitem" || c == "goto_item" || c == "launchapp" || c == "launch_tool" || c == "next" ||
         c == "lock_page" || c == "prev";
}

// Once the outcome log has failed nothing may change that the log cannot record: these are the
// only navigate commands still served (they change no exam state).
bool NavigateChangesState(const std::string& c) { return c != "shutdown" && c != "refresh" && c != "checkCIN"; }

// The status commands that change exam state (items, timers, the hosted application).
bool StatusChangesState(const std::string& c) {
  return c == "answer_item" || c == "mark" || c == "annotate" || c == "highlight" || c == "strikeout" ||
         c == "show_answer" || c == "get_answer" || c == "page_loaded" || c == "resetidle" || c == "reset_idle" ||
         c == "init_app" || c == "app_complete" || c == "start_app_timer" || c == "start_app_warning";
}

}  // namespace

void THTTPCommandHandler::SetExam(IExam* exam) {
  auto* built = BuiltExam(exam);
  exam_ = built ? &built->Exam() : nullptr;
  pages_ = built ? &built->Pages() : nullptr;
}

std::string THTTPCommandHandler::NavigateUrl(const std::string& query) {
  return host_.ServerUrl() + "navigate?" + query + "&junk=" + host_.MakeCacheBuster();
}

void THTTPCommandHandler::Page(HttpAnswer& answer, const char* name) {
  answer.body.clear();
  answer.contentType = "text/html";
  answer.stream = host_.ReadResource(name);  // null: the content manager has shown its error
}

// ---- "/navigate" --------------------------------------------------------------------------------

bool THTTPCommandHandler::HandleNavigate(const HttpRequest& request, HttpAnswer& answer) {
  const std::string command = request.Param("command");
  try {
    if (!exam_) throw ExamError("There is no exam.");
    TExam& exam = *exam_;
    if (NavigateChangesState(command)) exam.RequireLogging();
    exam.ResetIdleTimer();
    if (command != "launch_tool" && command != "next" && command != "prev") host_.CloseToolWindows();
    if (command == "shutdown") {
      Shutdown(exam, answer);  // waits for a pending print, which it must not do holding the lock
      return true;
    }
    AfterRelease after;
    {
      // The whole command under one hold: its records and its changes stay in step with those of
      // concurrent requests (two "next" never record the same position).
      ExamGuard hold(exam.Lock());
      // Again under the hold: a command that waited for it may find the log failed meanwhile.
      if (NavigateChangesState(command)) exam.RequireLogging();
      Navigate(exam, command, request, answer, after);
    }
    for (auto& step : after) step();
    return true;
  } catch (const std::exception& e) {
    const std::string message = std::string("NavHandler Exception:") + e.what();
    FailureAnswer(answer, host_.GetErrorPage(message, false));
    return false;
  }
}

void THTTPCommandHandler::Navigate(TExam& exam, const std::string& command, const HttpRequest& request,
                                   HttpAnswer& answer, AfterRelease& after) {
  const AnswerFields& params = request.params;
  if (command == "do_refresh") {
    {
      ExamGuard hold(exam.Lock());
      pages_->ReloadBlock();
    }
    answer.SetText(pages_->GetPage());
  } else if (command == "refresh") {
    Xml(answer, kOK);
    if (host_.LocalFiles()) host_.NavigateTo(NavigateUrl("command=do_refresh"));
  } else if (command == "startexam") {
    StartExam(exam, request, answer, after);
  } else if (command == "unathbreak" || command == "lock") {
    host_.SetPageReady(0);
    exam.StartUnauthorizedBreak();
    Page(answer, kUnauthBreakPage);
  } else if (command == "checkCIN") {
    Xml(answer, exam.CheckCIN(params) ? kOK : kError);
  } else if (command == "authenticate") {
    exam.LogRecord(NavigateCommandRecord(command, exam.GetPositionAttributes(), params));
    exam.RequireLogging();  // its own record may be the one that failed
    if (exam.Authenticate(params)) {
      // Told without the exam lock: a launcher that is slow to answer must not hold every other
      // request of the exam.
      after.push_back([&exam] { exam.Launcher().OffBreak(); });
      exam.StartIdleTimer();
      answer.SetText(pages_->GetPage());
    } else {
      std::string page = exam.GetAuthenticatePage();
      ReplaceAll(page, kCinErrorHidden, kCinErrorVisible, false);
      answer.SetText(std::move(page));
    }
    host_.SetPageReady(0);
  } else if (command == "openblock" || command == "open_block") {
    OpenBlock(exam, request, answer, after);
  } else if (command == "end_block" || command == "endblock") {
    EndBlock(exam, request, answer, after);
  } else if (command == "dayexpired") {
    Page(answer, kPleaseWaitPage);
    host_.EnableDayOverTimer();
  } else if (command == "startsurvey") {
    // Tells the launcher, or ends the session: both after the release.
    after.push_back([this, &exam, &answer] { StartSurvey(exam, answer); });
  } else if (command == "endexam" || command == "quit") {
    after.push_back([this, &exam, &answer] { EndSession(exam, answer); });
  } else if (command == "start_break") {
    StartBreak(exam, answer, after);
  } else if (exam.Locked()) {
    exam.HoldLockedBreak();
    answer.contentType = "text/html";
    answer.contentEncoding.clear();
    answer.cacheControl.clear();
    std::string page = exam.GetAuthenticatePage();
    ReplaceAll(page, kBody, kUnauthorizedBody, false);
    answer.SetText(std::move(page));
    host_.SetPageReady(0);
  } else if (exam.ExamInfo().CIN.empty() && !IsItemCommand(command)) {
    answer.SetText(pages_->GetPage());
    exam.StartIdleTimer();
  } else {
    ItemCommand(exam, command, request, answer, after);
  }
}

void THTTPCommandHandler::ItemCommand(TExam& exam, const std::string& command, const HttpRequest& request,
                                      HttpAnswer& answer, AfterRelease& after) {
  const AnswerFields& params = request.params;
  exam.LogRecord(NavigateCommandRecord(command, exam.GetPositionAttributes(), params));
  exam.RequireLogging();  // its own record may be the one that failed
  if (command == "lock_page") {
    exam.Items().LockItem(params);
  } else if (command == "gotoitem" || command == "goto_item") {
    exam.Items().GotoItem(IntegerField(request.Param("num"), INT32_MIN + 1) - 1);
  } else if (command == "next") {
    exam.Items().MoveNext(request.Param("type"));
  } else if (command == "prev") {
    exam.Items().MovePrev(request.Param("type"));
  } else if (command == "launchapp") {
    if (exam.RunMode() != kRunPlayback) {
      exam.StopIdleTimer();
      // The run blocks this request until the application ends: never under the lock.
      after.push_back([this, &exam] {
        host_.LaunchItemApplication(exam);
        exam.StartIdleTimer();
      });
    }
  } else if (command == "launch_tool") {
    if (exam.RunMode() != kRunPlayback)
      after.push_back([this, &exam, name = request.Param("name")] { host_.LaunchTool(exam, name); });
  } else {
    return;  // recorded, answered with an empty body
  }
  Xml(answer, kOK);
}

void THTTPCommandHandler::Shutdown(TExam& exam, HttpAnswer& answer) {
  // Wait for a pending print before taking the exam lock, and not for ever: the print timer's
  // handler runs on the main thread, which must never be kept waiting on the exam lock by us.
  exam.Lock().RequireNotHeld("The wait for a pending print");
  for (int waited = 0; host_.PrintTimerEnabled() && waited < kPrintWaitLimitMs; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    ExamGuard hold(exam.Lock());
    TCountDownTimer& exit = exam.ExitTimer();
    exit.SetRemaining(1);
    exit.SetResetValue(1);
    exit.SetInterval(100);
    exit.SetEnabled(true);
  }
  answer.SetText(kClosing);
}

void THTTPCommandHandler::StartExam(TExam& exam, const HttpRequest& request, HttpAnswer& answer,
                                    AfterRelease& after) {
  exam.LogRecord(StartExamRecord());
  int day = 0;
  std::string error;
  if (exam.Started()) {
    answer.SetText(pages_->GetStartedPage());
    return;
  }
  std::string message;
  if (!exam.CheckEnvironment(message)) {
    answer.SetText(host_.GetErrorPage(message, true));
    return;
  }
  const std::string dayText = request.Param("day");
  if (!dayText.empty() && dayText != "0") day = IntegerField(dayText, INT32_MIN + 1) - 1;
  if (exam.StartDay(day, error)) {
    exam.OpenNextBlock();
    answer.SetText(pages_->GetStartedPage());
    return;
  }
  if (day == -1) {
    const TExamDay* current = exam.CurrentDay();
    if (current && !current->ended()) {
      // The driver stopped inside the day's end, after its last block: the end goes on from the
      // page the candidate was on, through the day-over timer, the survey where one is due and
      // the end of the session with its DayEnd.
      Page(answer, kPleaseWaitPage);
      host_.EnableDayOverTimer();
      return;
    }
    // The day was found finished and has been ended again.
    after.push_back([this, &exam, &answer] { EndSession(exam, answer); });
    return;
  }
  // The launcher learns that the exam is complete after the lock is released, before the page.
  if (error == kExamAlreadyComplete) after.push_back([&exam] { exam.Launcher().SessionComplete(); });
  after.push_back([this, &answer, error] { answer.SetText(host_.GetErrorPage(error, true)); });
}

void THTTPCommandHandler::OpenBlock(TExam& exam, const HttpRequest& request, HttpAnswer& answer,
                                    AfterRelease& after) {
  host_.SetPageReady(0);
  bool noBlockLeft = false;
  {
    exam.ReturnFromBreak();
    if (exam.Locked()) {
      if (exam.IsBlockOpen()) {
        answer.SetText(exam.GetAuthenticatePage());
      } else if (exam.OpenNextBlock()) {
        std::string page = exam.GetAuthenticatePage();
        if (!exam.AllowBreaks() && request.Param("locked") == "true") ReplaceAll(page, kBody, kUnauthorizedBody, false);
        answer.SetText(page);
      } else {
        noBlockLeft = true;
      }
    } else if (exam.IsBlockOpen() || exam.OpenNextBlock()) {
      answer.SetText(pages_->GetPage());  // UTF-8 like every page here
    } else {
      noBlockLeft = true;
    }
  }
  if (noBlockLeft) after.push_back([this, &exam, &answer] { EndSession(exam, answer); });
}

void THTTPCommandHandler::EndBlock(TExam& exam, const HttpRequest&, HttpAnswer& answer, AfterRelease& after) {
  exam.EndBlock();
  if (exam.IsDayOver()) {
    Page(answer, kPleaseWaitPage);
    host_.EnableDayOverTimer();
  } else if (exam.AllowBreaks()) {
    if (exam.Locked()) {
      StartBreak(exam, answer, after);
      return;
    }
    exam.OfferBreak();
    Page(answer, kEndBlockPage);
    host_.SetPageReady(0);
  } else {
    host_.SetPageReady(0);
    host_.NavigateTo(NavigateUrl("command=openblock&locked=true"));
  }
}

void THTTPCommandHandler::StartBreak(TExam& exam, HttpAnswer& answer, AfterRelease& after) {
  exam.StartBreak();
  after.push_back([&exam] { exam.Launcher().OnBreak(); });  // after the lock; failures are swallowed
  Page(answer, kBreakPage);
  host_.SetPageReady(0);
}

void THTTPCommandHandler::StartSurvey(TExam& exam, HttpAnswer& answer) {
  if (host_.SurveyUrl(exam).empty() || exam.Days().Count() != exam.DayIndex() + 1 ||
      exam.RunMode() == kRunPlayback || host_.SurveyRequested(exam)) {
    EndSession(exam, answer);
    return;
  }
  host_.MarkSurveyStarted(exam);
  exam.Launcher().LaunchSurvey();  // a failure takes the exception path
  host_.SetNavigationErrorReporting(true);
  exam.StopIdleTimer();
  host_.SetSurveySession(exam, exam.DayIndex() + 1);
  // The message's handler deactivates the command server, which would cut this answer off.
  answer.afterSent = [this] { host_.PostStartSurvey(); };
}

void THTTPCommandHandler::EndSession(TExam& exam, HttpAnswer& answer) {
  host_.SetPageReady(1);
  answer.SetText(exam.EndDay());
  exam.LogRecord(EndOfSessionDisplayRecord(exam.GetPositionAttributes()));
  if (exam.RunMode() != kRunPlayback) {
    exam.ExitTimer().SetEnabled(true);
    host_.EnablePrintTimer();
  }
}

// ---- "/status" ----------------------------------------------------------------------------------

bool THTTPCommandHandler::HandleStatus(const HttpRequest& request, HttpAnswer& answer) {
  const std::string command = request.Param("command");
  try {
    if (!exam_) throw ExamError("There is no exam.");
    // The whole command under one hold, as for "/navigate"; nothing here waits for the main
    // thread, the network or a child process. The log is checked under it: a command that waited
    // for the hold may find the log failed meanwhile.
    ExamGuard hold(exam_->Lock());
    if (StatusChangesState(command)) exam_->RequireLogging();
    Status(*exam_, command, request, answer);
    return true;
  } catch (const std::exception& e) {
    const std::string message = "status request failed: " + command + ": " + e.what();
    FailureAnswer(answer, host_.GetErrorPage(message, false));
    return false;
  }
}

void THTTPCommandHandler::Status(TExam& exam, const std::string& c, const HttpRequest& request,
                                 HttpAnswer& answer) {
  const AnswerFields& params = request.params;
  if (c == "answer_item" && !exam.IsBlockOpen()) {
    Xml(answer, kOk);
    return;
  }
  exam.Reports().LogStatusRequest(c, params);
  if (StatusChangesState(c)) exam.RequireLogging();  // its own record may be the one that failed
  if (c == "content_request_timeout" && request.Param("max_attempts_tried") == "true") {
    host_.GetErrorPage("request timeout", true);
    host_.NavigateTo(exam.ExamURL() + "error?text=%22request%20timeout%22");
    answer.SetText({}, "text/xml");
    return;
  }
  if (c == "resetidle" || c == "reset_idle") {
    exam.ResetIdleTimer();
  } else if (c == "page_loaded") {
    exam.PageLoaded();
    host_.SetPageReady(1);
  } else if (c == "html_loaded") {
    host_.SetPageReady(1);
  } else if (c == "end_unauthorized_break") {
    host_.SetPageReady(0);
  } else if (c == "item_loaded") {
    host_.SetPageLoaded(true);
    host_.SetPageReady(1);
  }

  const bool itemCommand = c == "answer_item" || c == "mark" || c == "show_answer" || c == "get_answer" ||
                           c == "annotate" || c == "highlight" || c == "strikeout" || c == "item_content" ||
                           c == "item_review_xml";
  if (itemCommand) exam.ResetIdleTimer();

  if (c == "timing") {
    Xml(answer, exam.Reports().GetTimerStatus());
  } else if (c == "get_overview") {
    Xml(answer, exam.Reports().GetExamOverview());
  } else if (c == "get_block_map") {
    TExamDay* day = exam.CurrentDay();
    if (!day) throw ExamError("There is no current day.");
    Xml(answer, day->BlockMapXml(exam.DayIndex(), exam.Days().Count(), exam.Reports().GetBlockMapSurvey()));
  } else if (c == "get_score_rpt") {
    Xml(answer, host_.ScoreReport(exam));
  } else if (c == "block_status") {
    TExamBlock* block = exam.CurrentBlock();
    Xml(answer, block ? block->BlockStatusXml() : kError);
  } else if (c == "tool_info") {
    Xml(answer, exam.Reports().GetToolsXml());
  } else if (c == "answer_item") {
    Xml(answer, exam.Items().AnswerItem(params));
  } else if (c == "mark") {
    Xml(answer, exam.Items().MarkItem(params));
  } else if (c == "show_answer") {
    exam.Items().ShowAnswer();
    host_.RunScript(kGetItemContent);
    Xml(answer, kOk);
  } else if (c == "get_answer") {
    Xml(answer, exam.Items().GetAnswer());
    host_.RunScript(kGetItemContent);
  } else if (c == "annotate") {
    Xml(answer, exam.Items().AnnotateItem(request.Param("mode"), request.Param("annotation"), params));
  } else if (c == "highlight") {
    Xml(answer, exam.Items().HighlightItem(request.Param("data")));
  } else if (c == "get_highlight") {
    std::string value;
    {
      ExamGuard hold(exam.Lock());
      if (TBasicItem* item = exam.CurrentBlock() ? exam.CurrentItem() : nullptr) value = item->GetHighlight();
    }
    // Stored data goes back escaped: it came from the page and may hold quotes or markup.
    Xml(answer, "<HighlightData value=\"" + XmlAttr(value) + "\"/>");
  } else if (c == "strikeout") {
    Xml(answer, exam.Items().StrikeoutItem(request.Param("data")));
  } else if (c == "item_content") {
    auto start = std::chrono::steady_clock::now();
    std::string content = pages_->GetItemContent();
    host_.AddTiming("item_content:",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    answer.SetText(std::move(content), "text/html");
    answer.contentEncoding = "UTF-8";
  } else if (c == "item_review_xml") {
    Xml(answer, exam.Reports().GetItemReview());
  } else if (c == "itemreview" || c == "item_review") {
    exam.LogRecord(ItemReviewRecord(exam.GetTimeStamp()));
    exam.Reports().LogStatusCommand("page_request", "item_review");
    answer.SetText(pages_->GetItemReviewPage(), "text/html");
  } else if (c == "init_app") {
    exam.Apps().InitApp(params);
    Xml(answer, kOK);
  } else if (c == "app_complete") {
    host_.EnableAppOverTimer();
    Xml(answer, kOK);
  } else if (c == "start_app_timer") {
    host_.StartAppTimer(exam, params);
    Xml(answer, kStarted);
  } else if (c == "start_app_warning") {
    host_.StartAppWarning(exam, params);
    Xml(answer, kStarted);
  } else if (c == "print") {
    if (!exam.EndPage().empty() && exam.RunMode() != kRunOrientation) host_.PrintPage();
    Xml(answer, kDone);
  } else {
    Xml(answer, kDone);
  }
}

}  // namespace zul
