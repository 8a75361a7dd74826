/*
 * Builds and wires the data module. Members are constructed in declaration order, each taking
 * references to those before it. The constructor body then creates the hosts, handlers and
 * start-up on top of them. Lambdas that read results_ read it when called, so they see what
 * start-up later fills in. The destructor undoes the links that would outlive members: the server,
 * the key host, the exam and the content manager's host.
 */
#include "MainDM.h"

#include "DebugWindow.h"

namespace zul {

TMainData::TMainData(TBrowserForm& browser, TContentManager& content, MainDataParts parts)
    : browser_(browser),
      content_(content),
      parts_(std::move(parts)),
      state_(parts_.clock,
             [debug = parts_.debugWindow](const std::string& label, double ms) {
               // The debug window pointer is captured by value; with no debug window, timings are
               // dropped.
               if (debug) debug->AddTiming(label, ms);
             }),
      navigator_(browser_),
      ends_(content_, parts_.lockEnv, parts_.exitProcess),
      errorPage_(content_, exam_, parts_.timers, ends_),
      formTimers_(browser_, navigator_, state_, exam_, [this] { return results_.ServerUrl(); }),
      server_([this](const HttpRequest& rq, HttpAnswer& a) { routes_->Answer(rq, a); }) {
  const DataHostParts hostParts{browser_,    content_, state_,          navigator_,     exam_,          errorPage_,
                                formTimers_, ends_,    results_.options, parts_.scoring, parts_.playback};
  // The content host is shared: the command and flow hosts below are given it.
  contentHost_ = std::make_unique<TDataContentHost>(hostParts);
  commandHost_ = std::make_unique<TDataCommandHost>(hostParts, *contentHost_);
  flowHost_ = std::make_unique<TDataFlowHost>(hostParts, *contentHost_);
  appHost_ = std::make_unique<TDataAppHost>(hostParts);
  surveyHost_ = std::make_unique<TDataSurveyHost>(hostParts, parts_.webService);
  content_.SetHost(contentHost_.get());
  commandHandler_ = std::make_unique<THTTPCommandHandler>(*commandHost_);

  events_ = std::make_unique<TBrowserEvents>(TBrowserEvents::Parts{
      browser_, server_, state_, navigator_, exam_, errorPage_, *surveyHost_, [this] { return results_.port; },
      [this] { return results_.ServerUrl(); }});
  keys_ = std::make_unique<TKeyHost>(TKeyHost::Parts{browser_, content_, state_, navigator_, exam_, ends_,
                                                     results_.options, [this] { return results_.ServerUrl(); },
                                                     parts_.captureFolder, parts_.showMessage});
  // Without a playback dispatcher from the program block, one over the command host is made;
  // parts_ keeps ownership and the routes get a raw pointer.
  if (!parts_.playback) parts_.playback = std::make_unique<TPlaybackCommandHandler>(*commandHost_);
  routes_ = std::make_unique<TCommandRoutes>(TCommandRoutes::Parts{content_, state_, exam_, errorPage_,
                                                                   *commandHandler_, parts_.playback.get(),
                                                                   results_.options});
  startup_ = std::make_unique<TStartup>(TStartup::Parts{*this, parts_, results_, browser_, content_, server_, state_,
                                                        navigator_, exam_, *commandHandler_, ends_, formTimers_,
                                                        *events_, *routes_, *flowHost_, *appHost_});
}

TMainData::~TMainData() {
  // Stopped first so no request reaches the routes while the parts are torn down.
  server_.Stop();
  // The keys' capture run reads the exam, so it stops first; then the exam, whose application
  // workers still report to this data module's hosts.
  keys_.reset();
  exam_.Free();
  // The content manager is not owned here, so its host pointer is cleared before contentHost_ is
  // destroyed with the members.
  content_.SetHost(nullptr);
}

}  // namespace zul
