#pragma once
// The launcher's HTTP callbacks as the session uses them: GET of the launcher's base URL (-u)
// followed by the path. With no base URL no callback is ever sent (NullLauncherCallbacks).
//
// Time-out requirement on every implementation: each call returns within a bounded time. Every
// request carries a connect time-out and a total time-out (kConnectTimeout, kTotalTimeout); a
// request that runs out of time is handled exactly like a refused connection: FetchCandidateInfo,
// LaunchSurvey and SessionComplete raise, OnBreak and OffBreak swallow it. A launcher that accepts
// the connection and never answers therefore cannot hang start-up or the exam.
//
// Callers never hold the exam lock across a call (TExam::Launcher checks it).
#include <chrono>
#include <string>

namespace zul {

struct TExamInfo;

class ILauncherCallbacks {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{5};
  static constexpr std::chrono::seconds kTotalTimeout{15};

  virtual ~ILauncherCallbacks() = default;
  // "/candidate_info": fills the candidate data and the candidate image file, storing each
  // attribute as it is read. Raises on a refused, failed or timed-out request, an error status,
  // malformed XML or a missing required attribute.
  virtual void FetchCandidateInfo(TExamInfo& info, std::string& candidateImageFile) = 0;
  virtual void OnBreak() = 0;          // "/onbreak"
  virtual void OffBreak() = 0;         // "/offbreak"
  virtual void LaunchSurvey() = 0;     // "/launchSurvey"
  virtual void SessionComplete() = 0;  // "/sessionComplete"
};

// No launcher (-u not given): nothing is sent; the candidate data keeps its defaults.
class NullLauncherCallbacks final : public ILauncherCallbacks {
 public:
  void FetchCandidateInfo(TExamInfo&, std::string&) override {}
  void OnBreak() override {}
  void OffBreak() override {}
  void LaunchSurvey() override {}
  void SessionComplete() override {}
};

}  // namespace zul
