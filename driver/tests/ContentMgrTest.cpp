#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ContentMgr.h"
#include "ContentPool.h"
#include "SwmLibrary.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

// A content library over a map; remembers what it was asked.
struct FakeLibrary : IContentLibrary {
  std::map<std::string, std::string> items;   // pool items by normalised name
  std::map<std::string, std::string> broken;  // name -> library error
  std::vector<std::string> calls;
  std::string key;

  void SetAccessKey(const std::string& k) override { key = k; }
  void SelectDirectory(const std::string& d) override { calls.push_back("init2 " + d); }
  void SelectPool(const std::string& n, const std::string& e) override { calls.push_back("init1 " + n + " " + e); }
  std::string Read(const std::string& name, uint8_t mode, std::string& error) override {
    calls.push_back("read " + name + " " + std::to_string(mode));
    std::string n = name;
    for (char& c : n)
      if (c == '\\') c = '/';
    if (n.rfind("./", 0) == 0) n.erase(0, 2);
    if (auto b = broken.find(n); b != broken.end()) {
      error = b->second;
      return {};
    }
    auto it = items.find(n);
    return it == items.end() ? std::string() : it->second;
  }
  Presence HasItem(const std::string& name, std::string& error) override {
    std::string n = name;
    for (char& c : n)
      if (c == '\\') c = '/';
    if (n.rfind("./", 0) == 0) n.erase(0, 2);
    if (auto b = broken.find(n); b != broken.end()) {
      error = b->second;
      return Presence::kUnreadable;
    }
    return items.count(n) ? Presence::kPresent : Presence::kMissing;
  }
  int Reads() const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind("read ", 0) == 0;
    return n;
  }
};

struct Halted {
  std::string reason;
};

struct FakeHost : IContentHost {
  std::string poolDir;
  std::vector<std::string> reports;
  std::vector<std::string> timings;
  std::string BaseURL() const override { return "http://localhost:5080/"; }
  std::string PoolDirectory() const override { return poolDir; }
  void ReportContentError(const std::string& text) override { reports.push_back(text); }
  [[noreturn]] void HaltOnErrorPage(const std::string& reason) override { throw Halted{reason}; }
  void AddTiming(const std::string& label, double) override { timings.push_back(label); }
};

class ContentMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zul-content-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    fs::create_directories(top_ / "app" / "html");
    fs::create_directories(top_ / "pool");
    auto lib = std::make_unique<FakeLibrary>();
    lib_ = lib.get();
    content_ = std::make_unique<TContentManager>(std::move(lib), "the key", (top_ / "app").string() + "/");
    host_.poolDir = (top_ / "pool").string();
    content_->SetHost(&host_);
  }
  void TearDown() override { fs::remove_all(top_); }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path top_;
  FakeLibrary* lib_ = nullptr;
  FakeHost host_;
  std::unique_ptr<TContentManager> content_;
};

TEST_F(ContentMgrTest, HandsTheKeyToTheLibraryAtOnce) { EXPECT_EQ(lib_->key, "the key"); }

TEST_F(ContentMgrTest, ResourcesAreReadOnceWhateverTheSeparators) {
  lib_->items["js/KELM.js"] = "var KELM;";
  for (const char* name : {"js/KELM.js", ".\\js\\KELM.js", "js\\KELM.js", "./js/KELM.js"}) {
    ContentStream s = content_->GetResource(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(*s, "var KELM;");
  }
  EXPECT_EQ(lib_->Reads(), 1);
  EXPECT_EQ(content_->CachedCount(), 1u);
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ContentMgrTest, AMissingItemIsReportedOnceAndNeverServed) {
  ContentStream first = content_->GetResource("js/none.js");
  EXPECT_FALSE(first);
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(host_.reports[0],
            "An error has occurred accessing content: js/none.js: driver resource not found: js/none.js");
  // Later reads give nothing either, without a second report and without asking the library.
  const int reads = lib_->Reads();
  EXPECT_FALSE(content_->GetResource("js/none.js"));
  EXPECT_FALSE(content_->GetResource(".\\js\\none.js"));
  EXPECT_EQ(host_.reports.size(), 1u);
  EXPECT_EQ(lib_->Reads(), reads);
  EXPECT_EQ(content_->CachedCount(), 0u);
}

TEST_F(ContentMgrTest, AReallyEmptyItemIsServedEmpty) {
  lib_->items["js/empty.js"] = "";
  for (int i = 0; i < 2; ++i) {
    ContentStream s = content_->GetResource("js/empty.js");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "");
  }
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(lib_->Reads(), 1);
}

TEST_F(ContentMgrTest, DamagedItemIsNeverServed) {
  lib_->broken["js/bad.js"] = "item js/bad.js fails its check";
  EXPECT_FALSE(content_->GetResource("js/bad.js"));
  lib_->broken["bad.xml"] = "item bad.xml fails its check";
  EXPECT_FALSE(content_->GetXml("bad.xml"));
  EXPECT_THROW(content_->GetText("bad.xml"), ContentError);
  ASSERT_EQ(host_.reports.size(), 2u);
  EXPECT_EQ(host_.reports[1], "An error has occurred accessing content: bad.xml");
}

TEST_F(ContentMgrTest, UnreadableErrorPageHalts) {
  try {
    content_->GetResource(kErrorPageName);
    FAIL() << "no halt";
  } catch (const Halted& h) {
    EXPECT_NE(h.reason.find("html\\ErrorPage.html"), std::string::npos);
  }
  lib_->broken["html/ErrorPage.html"] = "bad";
  content_->ClearCache();
  EXPECT_THROW(content_->GetResource(kErrorPageName), Halted);
}

TEST_F(ContentMgrTest, MedleyStylesheetPointsAtTheCommandServer) {
  lib_->items["xslt/KelmMedley.xslt"] =
      "<script src=\"http://localhost/driver_resource/js/a.js\"/><x href=\"http://127.0.0.1/b\"/>"
      "<y href=\"HTTP://LOCALHOST/c\"/>";
  ContentStream s = content_->GetResource("xslt/KelmMedley.xslt");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            "<script src=\"http://localhost:5080/driver_resource/js/a.js\"/><x href=\"http://localhost:5080/b\"/>"
            "<y href=\"HTTP://LOCALHOST/c\"/>");
}

// Files read in place of the pool (the definition's script debugging, the viewer's content
// folder) get the same rewrite as the pool's copy; other files are served as they are.
TEST_F(ContentMgrTest, MedleyStylesheetFromAFilePointsAtTheCommandServer) {
  const std::string stored =
      "<script src=\"http://localhost/driver_resource/js/a.js\"/><x href=\"http://127.0.0.1/b\"/>"
      "<y href=\"HTTP://LOCALHOST/c\"/><z href=\"http://localhost:8080/d\"/>";
  const std::string rewritten =
      "<script src=\"http://localhost:5080/driver_resource/js/a.js\"/><x href=\"http://localhost:5080/b\"/>"
      "<y href=\"HTTP://LOCALHOST/c\"/><z href=\"http://localhost:8080/d\"/>";
  struct Case {
    const char* what;
    bool viewerFolder;  // the local-files mode with a content folder
    const char* file;   // below the test's folder
    const char* name;   // as asked for
    bool rewrite;
  };
  const Case cases[] = {
      {"below the program", false, "app/xslt/KelmMedley.xslt", "xslt/KelmMedley.xslt", true},
      {"below the program, backslashes", false, "app/xslt/KelmMedley.xslt", "xslt\\KelmMedley.xslt", true},
      {"relative to the current folder", false, "cwd/xslt/KelmMedley.xslt", ".\\xslt\\KelmMedley.xslt", true},
      {"in the viewer's content folder", true, "app/viewer/xslt/KelmMedley.xslt", "xslt/KelmMedley.xslt", true},
      {"another stylesheet", false, "app/xslt/BasicMCQItem.xslt", "xslt/BasicMCQItem.xslt", false},
      {"another stylesheet in the content folder", true, "app/viewer/xslt/Other.xslt", "xslt/Other.xslt", false},
  };
  const fs::path old = fs::current_path();
  fs::create_directories(top_ / "cwd");
  fs::current_path(top_ / "cwd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(top_ / "app" / "xslt");
    fs::remove_all(top_ / "app" / "viewer");
    fs::remove_all(top_ / "cwd" / "xslt");
    Write(top_ / c.file, stored);
    content_->SetCacheOn(false);
    content_->SetLocalFiles(c.viewerFolder);
    content_->SetContentDir(c.viewerFolder ? "viewer" : "");
    ContentStream s = content_->GetResource(c.name);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.rewrite ? rewritten : stored);
  }
  fs::current_path(old);
  EXPECT_EQ(lib_->Reads(), 0);
  EXPECT_EQ(content_->CachedCount(), 0u);
}

TEST_F(ContentMgrTest, XmlIsReadFreshWithUtf8Declared) {
  lib_->items["M1.xml"] = "<?xml version=\"1.0\" encoding=\"utf-16\"?><m/>";
  for (int i = 0; i < 2; ++i) {
    ContentStream s = content_->GetXml("M1.xml");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><m/>");
  }
  EXPECT_EQ(lib_->Reads(), 2);
  EXPECT_EQ(host_.timings, (std::vector<std::string>{"Pulling content from pool:", "Pulling content from pool:"}));
  EXPECT_EQ(*content_->GetXml("absent.xml"), "");
  content_->SetPoolMode(1);
  content_->GetText("DCVERSION");
  EXPECT_EQ(lib_->calls.back(), "read DCVERSION 1");
}

TEST_F(ContentMgrTest, OnlyALeadingXmlDeclarationIsRewritten) {
  struct Case { std::string stored, delivered; };
  static const char kBinary[] = "GIF89a\x01\x00UTF-16\x00\xff<?xml encoding=\"UTF-16\"?>";
  const std::string binary(kBinary, sizeof kBinary - 1);
  const Case cases[] = {
      {"\xEF\xBB\xBF\r\n <?xml version=\"1.0\" encoding='Utf-16'?><m>UTF-16</m>",
       "\xEF\xBB\xBF\r\n <?xml version=\"1.0\" encoding='UTF-8'?><m>UTF-16</m>"},
      {"<m>encoding UTF-16</m>", "<m>encoding UTF-16</m>"},
      {"<?xml version=\"1.0\"?><m a=\"utf-16\"/>", "<?xml version=\"1.0\"?><m a=\"utf-16\"/>"},
      {binary, binary},
  };
  for (const Case& c : cases) {
    lib_->items["item.gdx"] = c.stored;
    ContentStream s = content_->GetXml("item.gdx");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.delivered);
  }
}

TEST_F(ContentMgrTest, FileModeReadsBelowItsFolders) {
  content_->SetCacheOn(false);
  Write(top_ / "app" / "html" / "BlockComplete.html", "below program");
  Write(top_ / "cwd" / "html" / "BlockComplete.html", "relative");
  Write(top_ / "secret.txt", "secret");
  const fs::path old = fs::current_path();
  fs::current_path(top_ / "cwd");
  EXPECT_EQ(*content_->GetResource(".\\html\\BlockComplete.html"), "relative");
  EXPECT_EQ(*content_->GetResource("html\\BlockComplete.html"), "below program");
  for (const char* escape : {"..\\secret.txt", "./../secret.txt", "html/../../secret.txt", "/etc/passwd"})
    EXPECT_THROW(content_->GetResource(escape), ContentError) << escape;
  try {
    content_->GetResource("html/none.html");
  } catch (const ContentError& e) {
    EXPECT_EQ(std::string(e.what()), "driver resource not found: " + (top_ / "app").string() + "/html/none.html");
  }
  fs::current_path(old);
  EXPECT_EQ(lib_->Reads(), 0);
  EXPECT_EQ(content_->CachedCount(), 0u);
}

TEST_F(ContentMgrTest, LocalFilesModeReadsThePoolDirectory) {
  content_->SetLocalFiles(true);
  Write(top_ / "pool" / "Exam.xml", "<?xml encoding=\"Utf-16\"?>\n<a>\r\n</a>");
  Write(top_ / "pool" / "DCVERSION", "1.2\n");
  Write(top_ / "secret.xml", "<secret/>");
  EXPECT_EQ(*content_->GetXml("Exam.xml"), "<?xml encoding=\"UTF-8\"?>\r\n<a>\r\n</a>\r\n");
  EXPECT_EQ(content_->GetText("DCVERSION"), "1.2\n");
  EXPECT_EQ(content_->GetText("none"), "");
  EXPECT_EQ(*content_->GetXml("..\\secret.xml"), "");
  EXPECT_EQ(content_->GetText("../secret.xml"), "");
  EXPECT_EQ(lib_->Reads(), 0);
}

TEST_F(ContentMgrTest, ResourceLibraryModeRepointsAtTheContentFile) {
  content_->SetLocalFiles(true);
  content_->SetResourceDllMode(true);
  content_->SetCacheOn(false);
  content_->SetContentDir("viewer");
  Write(top_ / "app" / "viewer" / "html" / "Local.html", "local file");
  EXPECT_EQ(*content_->GetResource("html/Local.html"), "local file");
  EXPECT_TRUE(lib_->calls.empty());

  Write(top_ / "app" / "viewer" / "zuldc.dll", "pool");
  lib_->items["html/Pooled.html"] = "from the content file";
  EXPECT_EQ(*content_->GetResource("html/Pooled.html"), "from the content file");
  const std::string base = (top_ / "app").string() + "/viewer";
  EXPECT_EQ(lib_->calls, (std::vector<std::string>{"init2 " + base, "init1 zuldc dll", "read html/Pooled.html 0"}));
}

TEST_F(ContentMgrTest, PreloadedLabValuesServeTheSearch) {
  lib_->items["LabValues.html"] = "<p>Sodium</p>";
  lib_->items["html/LabValues.html"] = "other";
  content_->PreloadLabValues();
  EXPECT_EQ(*content_->GetResource("html/LabValues.html"), "<p>Sodium</p>");
  EXPECT_EQ(lib_->Reads(), 1);
}

// The pool's root page stands in for "html/LabValues.html" only when it is there; a missing or
// unreadable one leaves the real page in its place.
TEST_F(ContentMgrTest, PreloadedLabValuesTellAMissingRootPageFromAnEmptyOne) {
  struct Case {
    const char* what;
    const char* root;  // nullptr: not in the pool
    bool broken;
    const char* served;
  };
  const Case cases[] = {
      {"root page missing", nullptr, false, "<p>real page</p>"},
      {"root page unreadable", "x", true, "<p>real page</p>"},
      {"root page empty", "", false, ""},
      {"root page", "<p>root</p>", false, "<p>root</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    content_->ClearCache();
    lib_->items = {{"html/LabValues.html", "<p>real page</p>"}};
    lib_->broken.clear();
    if (c.root) lib_->items["LabValues.html"] = c.root;
    if (c.broken) lib_->broken["LabValues.html"] = "authentication failed";
    content_->PreloadLabValues();
    auto page = content_->GetResource("html/LabValues.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(*page, c.served);
  }
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(ContentMgrTest, PreloadContentFillsTheCacheWhileItIsOn) {
  lib_->items["LabValues.html"] = "lab";
  for (const char* n : {"style/ZUL.css", "js/KELM.js", "xslt/KelmMedley.xslt"}) lib_->items[n] = n;
  PreloadContent(*content_);
  EXPECT_EQ(content_->CachedCount(), 4u);  // lab values and the three page files the pool has
  EXPECT_EQ(host_.reports.size(), 11u);    // those the pool lacks are reported, the build goes on
  content_->ClearCache();
  content_->SetCacheOn(false);
  lib_->calls.clear();
  PreloadContent(*content_);
  EXPECT_EQ(lib_->Reads(), 1);
}

// Many threads reading through one content manager over the real content library, whose bytes
// stay valid only until its next call: every read comes back whole and as stored, by every
// kind of read, while the cache is emptied and filled under them.
TEST(ContentMgrThreads, ConcurrentReadsComeBackWholeAndCorrect) {
  char tmpl[] = "/tmp/zul-content-threads-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string key = "threads access key 0123456789";
  // Items of different sizes and bytes, so that one read's bytes cannot pass for another's.
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 0; i < 12; ++i) {
    std::string bytes;
    const size_t size = 20000 + static_cast<size_t>(i) * 7001;
    bytes.reserve(size);
    for (size_t k = 0; bytes.size() < size; ++k) bytes += static_cast<char>('A' + (i * 7 + k * 13) % 26);
    items.emplace_back("js/item" + std::to_string(i) + ".js", std::move(bytes));
  }
  {
    std::string error;
    auto writer = PoolWriter::Create((dir / "pool.res").string(), key, &error);
    ASSERT_TRUE(writer) << error;
    for (const auto& [name, bytes] : items) ASSERT_TRUE(writer->Add(name, bytes, 0, &error)) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
  }
  FakeHost host;
  TContentManager content(std::make_unique<TSwmLibrary>(), key, (dir / "app").string() + "/");
  content.SetHost(&host);
  content.SelectDirectory(dir.string());
  content.SelectPoolFile("pool", "res");
  content.SetPoolMode(1);

  constexpr int kThreads = 8, kRounds = 400;
  std::atomic<int> wrong{0}, reads{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const auto& [name, bytes] = items[static_cast<size_t>(t * 5 + r) % items.size()];
        switch ((t + r) % 4) {
          case 0: wrong += content.GetText(name) != bytes; break;
          case 1: {
            ContentStream s = content.GetXml(name);
            wrong += !s || *s != bytes;
            break;
          }
          case 2: {
            ContentStream s = content.GetResource(name);
            wrong += !s || *s != bytes;
            break;
          }
          default: content.ClearCache(); break;
        }
        ++reads;
      }
    });
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(reads, kThreads * kRounds);
  EXPECT_EQ(wrong, 0) << "reads that came back damaged or with another item's bytes";
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zul
