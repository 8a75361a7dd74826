#include "ScriptRunner.h"

#include <utility>

namespace zul {

ScriptRunner::ScriptRunner(Exec exec, GMainContext* context) : exec_(std::move(exec)), timer_(context) {
  timer_.SetInterval(kInterval);
  timer_.SetOnTimer([this] { OnTimer(); });
}

void ScriptRunner::Run(std::string script) {
  {
    std::lock_guard<std::mutex> g(mu_);
    scripts_.push_back(std::move(script));
  }
  timer_.SetEnabled(true);
}

bool ScriptRunner::Pending() const {
  std::lock_guard<std::mutex> g(mu_);
  return !scripts_.empty();
}

void ScriptRunner::OnTimer() {
  // Off first, then take: a script queued in between re-arms the timer, which then finds it
  // taken or runs it next time; nothing is lost and nothing runs twice.
  timer_.SetEnabled(false);
  std::deque<std::string> batch;
  {
    std::lock_guard<std::mutex> g(mu_);
    batch.swap(scripts_);
  }
  for (const auto& script : batch) exec_(script);
}

}  // namespace zul
