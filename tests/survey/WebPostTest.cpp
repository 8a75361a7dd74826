// The web post against a loopback web service: the form body, the answers it accepts and the
// failures it reports, and the main context that keeps running while an answer is awaited.
#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>

#include "WebPost.h"
#include "WebServiceStub.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// Each case pairs items with the exact body. Spaces become "+", while "+", "&", "=", "%", "/",
// ":", CR, LF and bytes above ASCII become upper-case percent escapes. Letters, digits and "-",
// "_", ".", "*" pass unchanged. Names are encoded like values, and no items give an empty body.
TEST(WebPostForm, FieldsAreFormEncoded) {
  struct Case {
    std::vector<TWebPostItem> items;
    std::string body;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"exam", "A B"}, {"test_center", "1+2"}}, "exam=A+B&test_center=1%2B2"},
      {{{"scheduling_id", "AB12-x_y.z*"}}, "scheduling_id=AB12-x_y.z*"},
      // A value cannot add or replace a field.
      {{{"exam", "S1&key=forged"}, {"key", "a=b"}}, "exam=S1%26key%3Dforged&key=a%3Db"},
      {{{"n", "100%"}, {"m", "\xC3\xA9\r\n"}}, "n=100%25&m=%C3%A9%0D%0A"},
      {{{"na me&", "v"}}, "na+me%26=v"},
      {{{"start_time", "12/31/2026 11:05:09 pm"}}, "start_time=12%2F31%2F2026+11%3A05%3A09+pm"},
  };
  for (const auto& c : cases) {
    // A fresh post for each case, so no item of an earlier case reaches this body.
    TWebPost post;
    post.Items = c.items;
    EXPECT_EQ(post.Body(), c.body);
  }
}

// Only port 443 gives https. Port 0 gives http with the port written as 80, and any other port
// keeps http with that port in the URL.
TEST(WebPostForm, PortChoosesTheScheme) {
  struct Case {
    int port;
    std::string url;
  };
  const Case cases[] = {
      {0, "http://svc.example:80/ExamService/ExamService.do"},
      {443, "https://svc.example:443/ExamService/ExamService.do"},
      {8080, "http://svc.example:8080/ExamService/ExamService.do"},
  };
  for (const auto& c : cases) {
    TWebPost post;
    post.Server = "svc.example";
    post.Action = "/ExamService/ExamService.do";
    post.Port = c.port;
    EXPECT_EQ(post.Url(), c.url);
  }
  EXPECT_STREQ(TWebPost::Version(), "1.0.4.0");
}

class WebPostAnswers : public ::testing::Test {
 protected:
  // A post aimed at the stub's loopback port with a fixed form. Every reported failure is appended
  // to errors_ with its text and code, so a case can count the reports it caused.
  TWebPost Post(int timeoutMs = 5000) {
    TWebPost post;
    post.Server = "127.0.0.1";
    post.Port = static_cast<int>(service_.Port());
    post.Action = "/svc";
    post.TimeOut = timeoutMs;
    post.Items = {{"exam", "S1"}, {"test_center", "C 42"}};
    // The handler captures this, so a post built here must not be posted after the fixture is
    // gone.
    post.OnError = [this](TWebPostForm&, const std::string& text, int code) { errors_.push_back({text, code}); };
    return post;
  }
  WebServiceStub service_;
  std::vector<std::pair<std::string, int>> errors_;
};

TEST_F(WebPostAnswers, AnswersAndFailures) {
  const std::string survey = "<SURVEYURL>http://127.0.0.1/s?x=1</SURVEYURL>";
  struct Case {
    const char* name;
    WebServiceStub::Reply reply;
    int timeoutMs;
    bool ok;
    std::string response;
    int errorCode;  // 0: no error reported
  };
  const Case cases[] = {
      {"survey address", {200, survey}, 5000, true, survey, 0},
      {"malformed answer is still an answer", {200, "<SURVEYURL>oops"}, 5000, true, "<SURVEYURL>oops", 0},
      {"empty answer", {200, ""}, 5000, true, "", 0},
      {"server error", {500, survey}, 5000, false, "", 500},
      {"redirect is not followed", WebServiceStub::Reply::Redirect(302, "http://127.0.0.1:1/elsewhere"), 5000, false, "", 302},
      {"time-out", WebServiceStub::Reply::Hang(), 300, false, "", CURLE_OPERATION_TIMEDOUT},
      {"answer at the size bound", {200, std::string(TWebPost::kMaxAnswerBytes, 'x')}, 5000, true,
       std::string(TWebPost::kMaxAnswerBytes, 'x'), 0},
      {"answer one byte over the bound", {200, std::string(TWebPost::kMaxAnswerBytes + 1, 'x')}, 5000, false, "",
       CURLE_FILESIZE_EXCEEDED},
      // Cut off at the bound, well within the time-out.
      {"endless answer", WebServiceStub::Reply::Endless(), 5000, false, "", CURLE_FILESIZE_EXCEEDED},
  };
  for (const auto& c : cases) {
    // Reports are checked per case, so the previous case's reports are cleared first.
    errors_.clear();
    service_.Answer("/svc", c.reply);
    TWebPost post = Post(c.timeoutMs);
    // The expected "" for failures shows that a failed post replaces this old text with an empty
    // response rather than keeping it.
    post.Response = "stale";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post.Post(), c.ok) << c.name;
    // The bound holds for every case. The time-out case gives up after its own 300 ms, and the
    // endless answer must be cut off at the size bound rather than run to its 5000 ms time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
    EXPECT_EQ(post.Response, c.response) << c.name;
    if (c.errorCode) {
      // Exactly one report per failing case. ASSERT ends the test on a mismatch, so errors_[0]
      // below is never read from an empty vector.
      ASSERT_EQ(errors_.size(), 1u) << c.name;
      EXPECT_EQ(errors_[0].second, c.errorCode) << c.name << ": " << errors_[0].first;
      EXPECT_FALSE(errors_[0].first.empty()) << c.name;
      if (c.errorCode == CURLE_FILESIZE_EXCEEDED) {
        EXPECT_NE(errors_[0].first.find("is larger than 1048576 bytes"), std::string::npos) << errors_[0].first;
      }
    } else {
      // The streamed message is only built when the check fails, and then errors_ holds at least
      // one report.
      EXPECT_TRUE(errors_.empty()) << c.name << ": " << errors_[0].first;
    }
  }
  const auto requests = service_.Requests();
  // The stub records every request across the loop: nine cases must give exactly nine requests.
  ASSERT_EQ(requests.size(), std::size(cases));  // one each: nothing retried, no redirect followed
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/svc");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.userAgent, "WebPost");
    // The body comes from the fixture's items, so "C 42" goes out as "C+42".
    EXPECT_EQ(r.body, "exam=S1&test_center=C+42");
  }
}

TEST_F(WebPostAnswers, RefusedConnectionIsReported) {
  TWebPost post = Post();
  // Stopped before the post, the port refuses the connection, which is reported once as
  // CURLE_COULDNT_CONNECT.
  service_.Stop();
  EXPECT_FALSE(post.Post());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].second, CURLE_COULDNT_CONNECT) << errors_[0].first;
}

TEST_F(WebPostAnswers, WithoutWaitingTheRequestGoesOutAndTheResultIsFalse) {
  service_.Answer("/svc", {200, "<SURVEYURL>x</SURVEYURL>"});
  TWebPost post = Post();
  // Without waiting, Post returns false although the stub answers 200. The response stays empty
  // and no failure is reported.
  post.WaitResponse = false;
  EXPECT_FALSE(post.Post());
  EXPECT_EQ(post.Response, "");
  EXPECT_EQ(service_.Requests().size(), 1u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WebPostAnswers, PortFourFourThreeSpeaksTlsAndNeverFallsBackToPlainHttp) {
  service_.Answer("/svc", {200, "<SURVEYURL>x</SURVEYURL>"});
  TWebPost post = Post();
  post.Port = 443;
  post.ConnectTo = "127.0.0.1:443:127.0.0.1:" + std::to_string(service_.Port());
  EXPECT_FALSE(post.Post());  // the plain-HTTP service cannot complete a TLS handshake
  ASSERT_EQ(errors_.size(), 1u);
  // Any non-zero code is accepted for the failed handshake.
  EXPECT_NE(errors_[0].second, 0);
  EXPECT_EQ(post.Response, "");
  EXPECT_TRUE(service_.Requests().empty());
}

// A self-signed certificate for 127.0.0.1, made fresh for the test: key and certificate in PEM.
std::pair<std::string, std::string> SelfSignedPem() {
  // Copies a memory BIO's bytes into a string and then frees the BIO; the data pointer refers to
  // the BIO's own buffer, so the copy must come first.
  auto text = [](BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
  };
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago to an hour ahead, so a small clock difference at the handshake does
  // not make the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // A length of -1 takes the text up to its NUL. The subject is then also set as issuer and the
  // certificate is signed with its own key, making it self-signed.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO* c = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {text(k), text(c)};
}

TEST(WebPostTls, AnUnverifiedCertificateIsRefused) {
  const auto [key, cert] = SelfSignedPem();
  WebServiceStub service(key, cert);
  service.Answer("/svc", {200, "<SURVEYURL>http://x/</SURVEYURL>"});
  std::vector<int> codes;
  TWebPost post;
  post.Server = "127.0.0.1";
  post.Port = 443;
  post.Action = "/svc";
  post.TimeOut = 5000;
  post.ConnectTo = "127.0.0.1:443:127.0.0.1:" + std::to_string(service.Port());
  post.OnError = [&](TWebPostForm&, const std::string&, int code) { codes.push_back(code); };
  EXPECT_FALSE(post.Post());
  // Exactly one report, and it is CURLE_PEER_FAILED_VERIFICATION.
  EXPECT_EQ(codes, std::vector<int>{CURLE_PEER_FAILED_VERIFICATION});
  EXPECT_EQ(post.Response, "");
  EXPECT_TRUE(service.Requests().empty());  // the form never reached the server
}

TEST_F(WebPostAnswers, MainContextKeepsRunningWhileTheAnswerIsAwaited) {
  service_.Answer("/svc", WebServiceStub::Reply::Delayed("<SURVEYURL>x</SURVEYURL>", 600));
  int ticks = 0;
  // Every 50 ms the callback increments ticks through the comma operator and returns
  // G_SOURCE_CONTINUE, so it keeps firing until removed. It can only fire if the default main
  // context is iterated during Post.
  guint source = g_timeout_add(
      50, [](gpointer p) -> gboolean { return ++*static_cast<int*>(p), G_SOURCE_CONTINUE; }, &ticks);
  TWebPost post = Post();
  EXPECT_TRUE(post.Post());
  // Removed before ticks leaves scope, because the source holds a pointer to it.
  g_source_remove(source);
  EXPECT_GE(ticks, 5);  // about 12 ticks of 50 ms while the service took 600 ms
}

TEST_F(WebPostAnswers, WithoutAnErrorHandlerAFailureIsOnlyPrinted) {
  TWebPost post = Post();
  // With no handler, the failure shows only in Post's false result.
  post.OnError = nullptr;
  service_.Stop();
  EXPECT_FALSE(post.Post());
}

}  // namespace
}  // namespace zul::test
