#pragma once
// The browser's navigations as the rest of the driver asks for them. During start-up only the last
// navigation asked for is made, once start-up ends; afterwards each goes to the browser at once.
#include <mutex>
#include <string>

namespace zul {

class TBrowserForm;

class TNavigator {
 public:
  explicit TNavigator(TBrowserForm& browser) : browser_(browser) {}

  // Any thread.
  void NavigateTo(const std::string& url);
  // Start-up begins: navigations are held from here on.
  void HoldStartupNavigations();
  // Ends the start-up hold of navigations; makes url, else the one held, if any.
  void EndStartupNavigations(const std::string& url);
  // The page the browser was last sent to; empty before the first.
  std::string LastNavigation();

 private:
  TBrowserForm& browser_;
  std::mutex mu_;
  bool startingUp_ = false;         // under mu_
  std::string startupNavigation_;  // under mu_: the last navigation asked for during start-up
  std::string lastNavigation_;     // under mu_: the last one made
};

}  // namespace zul
