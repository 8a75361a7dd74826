#pragma once
// Plugs the session's records, reports, item operations and launcher callbacks into the exam
// factory's seams, so that every exam the factory builds has them.
#include <functional>
#include <string>

namespace zul {

struct BuildSeams;
class TMainData;

// What the session needs of the data module around it.
struct SessionWiring {
  std::string callbackUrl;                                    // -u; empty: no callbacks
  std::function<void(const std::string&)> setCandidateImage;  // the launcher's imagefile
  std::function<void(const std::string&)> showError;          // pending error text, browser to "error"
  std::function<void(const std::string&)> navigate;           // the browser to base URL + path (may be empty)
};

void InstallSessionSeams(BuildSeams& seams, SessionWiring wiring);
// The same with the data module's callback URL, candidate image and error page.
void InstallSessionSeams(BuildSeams& seams, TMainData& data);

}  // namespace zul
