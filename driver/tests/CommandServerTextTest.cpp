// The texts the command server builds: the lab-values search, its records, the missing-resource
// page, and the decoding of request text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>

#include "CommandRecords.h"
#include "CommandRoutes.h"
#include "CommandServer.h"
#include "LabValues.h"

namespace zul {
namespace {

const std::string kOpen = "<span class=\"searchresult\">", kClose = "</span>";

// The search as first written: hits found from the end, each wrapped by two insertions into the
// text; it stops where a hit at position 1 leaves nothing before it.
std::string InsertingSearch(std::string text, const std::string& search, int64_t start) {
  auto up = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  auto scanBackward = [](const std::string& t, const std::string& pat, int64_t from) -> int64_t {
    if (t.empty() || pat.empty()) return 0;
    int64_t n = static_cast<int64_t>(t.size()), m = static_cast<int64_t>(pat.size());
    if (from == 0 || from > n) from = n;
    for (int64_t i = from - m; i >= 0; --i)
      if (t.compare(static_cast<size_t>(i), pat.size(), pat) == 0) return i + 1;
    return 0;
  };
  const std::string upper = up(text), s = up(search);
  if (text.empty()) return text;
  int64_t p = 0;
  for (;;) {
    if (p > 0 && --p == 0) break;
    p = scanBackward(upper, s, p);
    if (p == 0 || p <= start) break;
    int64_t lt = p - 1 >= 1 ? scanBackward(upper, "<", p - 1) : 0;
    int64_t gt = scanBackward(upper, ">", p);
    if (lt < gt) {
      text.insert(static_cast<size_t>(p - 1) + s.size(), kClose);
      text.insert(static_cast<size_t>(p - 1), kOpen);
    }
  }
  return text;
}

TEST(LabValuesSearch, WrapsHitsInTextOnly) {
  struct Case { const char* what; std::string page, search; int64_t start; std::string result; };
  const Case cases[] = {
      {"hit in text, any case", "<p>Sodium 140</p><p>SODIUM</p>", "sodium", 0,
       "<p>" + kOpen + "Sodium" + kClose + " 140</p><p>" + kOpen + "SODIUM" + kClose + "</p>"},
      {"inside a tag or attribute", "<td class=\"sodium\">Na</td>", "sodium", 0, "<td class=\"sodium\">Na</td>"},
      {"only hits after startChar", "<p>Na</p><p>Na</p>", "na", 10, "<p>Na</p><p>" + kOpen + "Na" + kClose + "</p>"},
      {"hit at the first position stops the search", "Na<p>Na</p>", "na", 0, "Na<p>" + kOpen + "Na" + kClose + "</p>"},
      {"negative startChar", "x>Na", "na", -5, "x>" + kOpen + "Na" + kClose},
      {"empty search", "<p>Na</p>", "", 0, "<p>Na</p>"},
      {"not found", "<p>Na</p>", "K", 0, "<p>Na</p>"},
      {"no tag before the hit", "Sodium", "odium", 0, "Sodium"},
      {"empty page", "", "na", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkLabValueHits(c.page, c.search, c.start), c.result) << c.what;
}

TEST(LabValuesSearch, OnePassGivesTheTextOfTheInsertions) {
  std::mt19937 rng(7);
  const char alphabet[] = "aAb<> ";
  const char* searches[] = {"a", "ab", "aa", "b a", "A>"};
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    for (int i = std::uniform_int_distribution<int>(0, 40)(rng); i > 0; --i)
      page += alphabet[std::uniform_int_distribution<int>(0, 5)(rng)];
    const std::string search = searches[round % 5];
    const int64_t start = std::uniform_int_distribution<int>(-2, 12)(rng);
    ASSERT_EQ(MarkLabValueHits(page, search, start), InsertingSearch(page, search, start))
        << "page '" << page << "' search '" << search << "' start " << start;
  }
}

TEST(LabValuesSearch, ManyHitsStayLinear) {
  std::string page = "<body>";
  for (int i = 0; i < 200000; ++i) page += "Na ";
  std::string marked = MarkLabValueHits(page, "na", 0);
  EXPECT_EQ(marked.size(), page.size() + 200000 * (kOpen.size() + kClose.size()));
}

TEST(CommandServerRecords, GoldenTexts) {
  const std::string pos = " dayIndex=\"0\"  timeStamp=\"9:05:03.007\"  dayTimeRemaining=\"1\" ";
  struct Case { std::string got, want; };
  const Case cases[] = {
      {ErrorRecord(pos, "Invalid request"),
       "<ERROR dayIndex=\"0\"  timeStamp=\"9:05:03.007\"  dayTimeRemaining=\"1\" ><![CDATA[Invalid request]]></ERROR>"},
      {ErrorRecord("", "a]]>b<c>&\x01\xC3\xA9"), "<ERROR><![CDATA[a]]]]><![CDATA[>b<c>& &#233;]]></ERROR>"},
      {LabValsSearchRecord("sodium", "12", pos),
       "<LabValsSearchRequest searchString=\"sodium\" startChar=\"12\"  dayIndex=\"0\"  timeStamp=\"9:05:03.007\""
       "  dayTimeRemaining=\"1\" />"},
      {LabValsSearchRecord("Na & K", "1\"x", ""), "<LabValsSearchRequest searchString=\"Na &amp; K\" startChar=\"1&quot;x\" />"},
      {MissingResourcePage("/driver_resource/x.js"),
       "<html><body><h2>Unable to locate resource file: /driver_resource/x.js</h2></body></html>"},
      {MissingResourcePage("/<b>'x'"),
       "<html><body><h2>Unable to locate resource file: /&lt;b&gt;&#39;x&#39;</h2></body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RequestText, DecodesOnceAndEncodesTheStartDay) {
  struct Case { const char* in; bool query; std::string out; };
  const Case cases[] = {
      {"/a%2e%2e/b", false, "/a../b"}, {"%252e", false, "%2e"},     {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},        {"x%00y", false, std::string("x\0y", 3)},
      {"%zz%4", true, "%zz%4"},        {"%C3%A9", true, "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in, c.query), c.out) << c.in;
  EXPECT_EQ(PercentEncode("2"), "2");
  EXPECT_EQ(PercentEncode("+3 &x=/"), "%2B3%20%26x%3D%2F");
  EXPECT_EQ(PercentEncode("a-b._~Z9"), "a-b._~Z9");
}

// Sends a request exactly as written and reads the whole answer; empty when none came. Each
// piece read is shown to onRead.
std::string Exchange(int port, const std::string& request,
                     const std::function<void(const std::string&)>& onRead = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string all;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      all.append(buf, static_cast<size_t>(n));
      if (onRead) onRead(all);
    }
  }
  ::close(fd);
  return all;
}

TEST(CommandServerRequests, ARequestWithABodyIsAnsweredToo) {
  TCommandServer server([](const HttpRequest& r, HttpAnswer& a) { a.SetText("<OK/>" + r.path, "text/xml"); });
  std::string error;
  int port = 0;
  for (int p = 19480; p < 19580 && !port; ++p)
    if (server.Start(p, error)) port = p;
  ASSERT_NE(port, 0) << error;
  const std::string body(70000, 'x');
  struct Case { std::string request; const char* answer; };
  const Case cases[] = {
      {"GET /a HTTP/1.0\r\n\r\n", " 200 "},
      {"GET /b HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", " 200 "},
      {"GET /c HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + body, " 200 "},
      {"POST /d HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", " 501 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const std::string answer = Exchange(port, c.request);
    EXPECT_EQ(answer.find(c.answer), 8u) << answer;  // after "HTTP/1.x"
  }
}

// The survey's start deactivates the server from the main thread as soon as it is asked to: the
// work an answer hands on runs only once that answer has reached the client, and once.
TEST(CommandServerRequests, TheWorkAfterAnAnswerRunsOnceTheAnswerIsOut) {
  std::mutex mu;
  std::condition_variable cv;
  bool clientHasIt = false;
  int runs = 0, runsAfterTheAnswer = 0;
  TCommandServer server([&](const HttpRequest&, HttpAnswer& a) {
    a.SetText("<answer/>", "text/xml");
    a.afterSent = [&] {
      std::unique_lock<std::mutex> g(mu);
      cv.wait_for(g, std::chrono::seconds(5), [&] { return clientHasIt; });
      ++runs;
      if (clientHasIt) ++runsAfterTheAnswer;
    };
  });
  std::string error;
  int port = 0;
  for (int p = 19580; p < 19680 && !port; ++p)
    if (server.Start(p, error)) port = p;
  ASSERT_NE(port, 0) << error;
  for (const char* request : {"GET /a HTTP/1.0\r\n\r\n", "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"}) {
    SCOPED_TRACE(request);
    {
      std::lock_guard<std::mutex> g(mu);
      clientHasIt = false;
    }
    const std::string answer = Exchange(port, request, [&](const std::string& all) {
      if (all.find("<answer/>") == std::string::npos) return;
      std::lock_guard<std::mutex> g(mu);
      clientHasIt = true;
      cv.notify_all();
    });
    EXPECT_NE(answer.find("<answer/>"), std::string::npos) << answer;
  }
  server.Stop();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(runsAfterTheAnswer, 2);
}

}  // namespace
}  // namespace zul
