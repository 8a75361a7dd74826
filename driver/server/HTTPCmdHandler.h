#pragma once
// The navigate and status dispatchers: everything the pages send to "/navigate" (what moves the
// candidate through the exam) and "/status" (what the page reports and fetches without moving).
// Each decides which exam operation a command calls, what goes back and which records are
// written. Both run on command-server connection threads, several at once.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CommandHost.h"
#include "CommandServer.h"
#include "DriverInterfaces.h"

namespace zul {

class TExam;
class TItemPages;

class THTTPCommandHandler {
 public:
  // Texts of the short answers.
  static constexpr const char* kOK = "<OK/>";
  static constexpr const char* kOk = "<Ok/>";
  static constexpr const char* kDone = "<Done/>";
  static constexpr const char* kStarted = "<Started/>";
  static constexpr const char* kError = "<ERROR/>";
  static constexpr const char* kClosing = "<html><body>Closing...</body></html>";
  // How long "shutdown" waits for a pending print before it ends the program anyway.
  static constexpr int kPrintWaitLimitMs = 10000;

  explicit THTTPCommandHandler(ICommandHost& host) : host_(host) {}

  // The built exam (its session and its pages); null while there is none.
  void SetExam(IExam* exam);

  // False when the request failed: the error page has recorded it and the server answers 500.
  bool HandleNavigate(const HttpRequest& request, HttpAnswer& answer);
  bool HandleStatus(const HttpRequest& request, HttpAnswer& answer);

 private:
  // A command runs whole under one hold of the exam lock; what must not happen under it (the
  // launcher's callbacks, application runs, the end of the session) is queued here and runs, in
  // order, after the release.
  using AfterRelease = std::vector<std::function<void()>>;
  void Navigate(TExam& exam, const std::string& command, const HttpRequest& request, HttpAnswer& answer,
                AfterRelease& after);
  void StartExam(TExam& exam, const HttpRequest& request, HttpAnswer& answer, AfterRelease& after);
  void OpenBlock(TExam& exam, const HttpRequest& request, HttpAnswer& answer, AfterRelease& after);
  void EndBlock(TExam& exam, const HttpRequest& request, HttpAnswer& answer, AfterRelease& after);
  void StartBreak(TExam& exam, HttpAnswer& answer, AfterRelease& after);
  void Shutdown(TExam& exam, HttpAnswer& answer);
  void StartSurvey(TExam& exam, HttpAnswer& answer);
  void EndSession(TExam& exam, HttpAnswer& answer);
  void ItemCommand(TExam& exam, const std::string& command, const HttpRequest& request, HttpAnswer& answer,
                   AfterRelease& after);
  void Status(TExam& exam, const std::string& command, const HttpRequest& request, HttpAnswer& answer);
  void Page(HttpAnswer& answer, const char* name);
  std::string NavigateUrl(const std::string& query);

  ICommandHost& host_;
  TExam* exam_ = nullptr;
  TItemPages* pages_ = nullptr;
};


}  // namespace zul
