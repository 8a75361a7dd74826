#pragma once
// What the driver's threads set and read of the running program: the pending error text, the
// candidate's image, the scheduling id, the command server's base URL, the screen's numbers, the
// cache-buster of every URL the driver navigates to, and the debug window's timing lines. Any
// thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CacheBuster.h"

namespace zul {

class TDriverState {
 public:
  using TimingLine = std::function<void(const std::string& label, double milliseconds)>;
  // clock: the cache-buster's clock (null: the system's); timing: the debug window's (may be empty).
  TDriverState(std::shared_ptr<const IWallClock> clock, TimingLine timing);

  void SetErrorText(const std::string& text);
  std::string ErrorText() const;
  void SetCandidateImage(const std::string& path);
  std::string CandidateImage() const;
  void SetSchedulingId(const std::string& id);
  std::string SchedulingId() const;
  // "http://" + host + ":" + port + "/" once the command server runs; empty before.
  void SetBaseURL(const std::string& url);
  std::string BaseURL() const;

  void SetScreenWidth(int32_t n) { screenWidth_ = n; }
  void SetScreenHeight(int32_t n) { screenHeight_ = n; }
  void SetColorCount(int32_t n) { colorCount_ = n; }
  int32_t ScreenWidth() const { return screenWidth_; }
  int32_t ScreenHeight() const { return screenHeight_; }
  int32_t ColorCount() const { return colorCount_; }

  std::string MakeCacheBuster() const { return zul::MakeCacheBuster(*clock_); }
  void AddTiming(const std::string& label, double milliseconds) const {
    if (timing_) timing_(label, milliseconds);
  }

 private:
  std::shared_ptr<const IWallClock> clock_;
  TimingLine timing_;
  mutable std::mutex mu_;
  std::string errorText_, candidateImage_, schedulingId_, baseURL_;
  std::atomic<int32_t> screenWidth_{0}, screenHeight_{0}, colorCount_{0};
};

}  // namespace zul
