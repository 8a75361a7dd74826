/*
 * Holds navigations asked for during start-up, keeping only the last, and makes it when start-up
 * ends; the mutex guards only the fields, never the browser call.
 */
#include "Navigator.h"

#include "BrowserFrm.h"

namespace zul {

void TNavigator::NavigateTo(const std::string& url) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (startingUp_) {
      startupNavigation_ = url;
      return;
    }
    lastNavigation_ = url;
  }
  browser_.NavigateTo(url);
}

void TNavigator::HoldStartupNavigations() {
  std::lock_guard<std::mutex> g(mu_);
  startingUp_ = true;
}

void TNavigator::EndStartupNavigations(const std::string& url) {
  std::string target = url;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!startingUp_) return;
    startingUp_ = false;
    // An empty url falls back to the held one; when both are empty no navigation is made and
    // LastNavigation keeps its old value.
    if (target.empty()) target = std::move(startupNavigation_);
    startupNavigation_.clear();
    if (!target.empty()) lastNavigation_ = target;
  }
  if (!target.empty()) browser_.NavigateTo(target);
}

std::string TNavigator::LastNavigation() {
  std::lock_guard<std::mutex> g(mu_);
  return lastNavigation_;
}

}  // namespace zul
