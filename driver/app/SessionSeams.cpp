#include "SessionSeams.h"

#include <memory>

#include "AppClass.h"
#include "ExamFact.h"
#include "LauncherCalls.h"
#include "MainDM.h"
#include "RestartInfo.h"
#include "ScreenInfo.h"
#include "SurveyLaunch.h"

namespace zul {

void InstallSessionSeams(BuildSeams& seams, SessionWiring wiring) {
  auto launcher = std::make_shared<TLauncherCalls>(wiring.callbackUrl);
  // The case items copy the launch before the exam starts; it reaches the exam through this slot,
  // which the first step of the build fills and which is only read by requests after the build.
  auto exam = std::make_shared<TExam*>(nullptr);
  BuildSeams* s = &seams;
  InstallRestartSeams(seams, wiring.navigate);

  seams.prepareExam = [launcher, exam](TExam& e, IBuildHost&) {
    *exam = &e;
    e.SetLauncherCallbacks(launcher.get());  // the seam keeps the client alive with the factory
    // Main thread, display open: the workstation records need the screen.
    if (ScreenInfo screen; ReadScreenInfo(screen)) e.SetScreenInfo(screen);
  };
  seams.examLaunched = [exam, wiring](TBuiltExam& b) {
    TExam& e = b.Exam();
    if (wiring.setCandidateImage) wiring.setCandidateImage(e.CandidateImageFile());
    std::vector<ToolEntry> tools;
    for (const ApplicationDef& app : b.Definition().applications) {
      tools.push_back({app.name, app.waitForComplete, app.IsFlash() ? app.path : std::string()});
      e.Apps().Add(std::make_unique<TThirdPartyApp>(app));
    }
    e.Reports().SetToolApplications(std::move(tools));
    TSurveyLaunch& launch = e.Survey();  // the definition's values over the defaults
    if (const auto& survey = b.Definition().survey) {
      launch.SetURL(survey->url);
      if (survey->server) launch.SetServer(*survey->server);
      if (survey->action) launch.SetAction(*survey->action);
      if (survey->port) launch.SetPort(*survey->port);
      if (survey->displayName) launch.SetDisplayName(*survey->displayName);
      launch.SetMinTime(survey->minTime);
      launch.SetExtraTime(survey->extraTime);
      BlockMapSurvey row;
      row.url = survey->url;
      if (survey->displayName) row.displayName = *survey->displayName;
      e.Reports().SetBlockMapSurvey(std::move(row));
    }
    TBuiltExam* built = &b;
    e.Items().SetHooks({[built] { return built->Pages().GetItemHeader(); }, wiring.showError});
    e.Reports().LogExamLaunched();
  };
  seams.examStartup = [s](TBuiltExam& b, IBuildHost& host) {
    std::optional<int> restartDay = s->restartDay ? s->restartDay(b) : std::nullopt;
    b.Exam().Reports().LogExamStartup(host.DriverVersion(), restartDay ? *restartDay + 1 : 1, &host.Content());
  };
  seams.onLaunch = [exam](TBasicItem& item, bool& launchSucceeded) { (*exam)->Apps().LaunchItemApp(item, launchSucceeded); };
}

void InstallSessionSeams(BuildSeams& seams, TMainData& data) {
  TMainData* d = &data;
  InstallSessionSeams(seams, {data.Results().options.callbackUrl, [d](const std::string& image) { d->State().SetCandidateImage(image); },
                              [d](const std::string& message) {
                                d->SetErrorText(message);
                                d->NavigateTo(d->BaseURL() + "error");
                              },
                              [d](const std::string& path) { d->NavigateTo(d->BaseURL() + path); }});
  // The settings file's web service first; the definition's survey values then replace them.
  auto launched = seams.examLaunched;
  seams.examLaunched = [launched, service = data.WebService()](TBuiltExam& b) {
    b.Exam().Survey().SetDefaults(service);
    launched(b);
  };
}

}  // namespace zul
