/*
 * Keeps the driver's shared strings behind one mutex, so any thread may set or read them. Each
 * getter returns a copy taken under the lock, so a caller never sees a half-written value.
 */
#include "DriverState.h"

namespace zul {

// A null clock is replaced by the system wall clock, so MakeCacheBuster always has a clock; an
// empty timing function makes AddTiming do nothing.
TDriverState::TDriverState(std::shared_ptr<const IWallClock> clock, TimingLine timing)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()), timing_(std::move(timing)) {}

void TDriverState::SetErrorText(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  errorText_ = text;
}

std::string TDriverState::ErrorText() const {
  std::lock_guard<std::mutex> g(mu_);
  return errorText_;
}

void TDriverState::SetCandidateImage(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  candidateImage_ = path;
}

std::string TDriverState::CandidateImage() const {
  std::lock_guard<std::mutex> g(mu_);
  return candidateImage_;
}

void TDriverState::SetSchedulingId(const std::string& id) {
  std::lock_guard<std::mutex> g(mu_);
  schedulingId_ = id;
}

std::string TDriverState::SchedulingId() const {
  std::lock_guard<std::mutex> g(mu_);
  return schedulingId_;
}

void TDriverState::SetBaseURL(const std::string& url) {
  std::lock_guard<std::mutex> g(mu_);
  baseURL_ = url;
}

std::string TDriverState::BaseURL() const {
  std::lock_guard<std::mutex> g(mu_);
  return baseURL_;
}

}  // namespace zul
