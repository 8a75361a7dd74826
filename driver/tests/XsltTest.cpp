/*
 * Tests the XSLT layer. Pool is an in-memory name-to-text store, and its reader is handed to
 * StylesheetCache or Stylesheet::Compile to fetch both stylesheets and their imports. The tests
 * check imports, msxsl:node-set and entities from an internal DTD. They also check that one
 * compiled stylesheet serves eight threads at once, that document() and exsl:document reach no
 * file or network, and that errors name the stylesheet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "Xslt.h"

namespace zul {
namespace {

// Every lookup bumps reads, misses included, so a test can prove a cached Get touched the store
// not at all.
struct Pool {
  std::map<std::string, std::string> items;
  std::atomic<int> reads{0};
  ContentReader Reader() {
    // The lambda captures this, so the Pool must outlive every cache or stylesheet holding the
    // reader.
    return [this](const std::string& name) -> std::optional<std::string> {
      ++reads;
      auto it = items.find(name);
      if (it == items.end()) return std::nullopt;
      return it->second;
    };
  }
};

// exsl is an extension-element prefix, so exsl:document acts as an instruction; msxsl is excluded
// so it never appears on output elements.
const char* const kHead =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" )"
    R"(xmlns:msxsl="urn:schemas-microsoft-com:xslt" xmlns:exsl="http://exslt.org/common" )"
    R"(extension-element-prefixes="exsl" exclude-result-prefixes="msxsl">)"
    R"(<xsl:output method="xml" omit-xml-declaration="yes"/>)";
// The import href is bare, yet the test stores the file as "xslt/common.xsl", so it must be
// resolved beside the importing "xslt/main.xslt".
const char* const kHeadWithImport =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" )"
    R"(xmlns:msxsl="urn:schemas-microsoft-com:xslt" exclude-result-prefixes="msxsl">)"
    R"(<xsl:import href="common.xsl"/><xsl:output method="xml" omit-xml-declaration="yes"/>)";

TEST(Xslt, TransformsWithImportsAndNodeSets) {
  Pool pool;
  pool.items["xslt/common.xsl"] = std::string(kHead) +
      R"(<xsl:template name="hello"><greet>hi</greet></xsl:template></xsl:stylesheet>)";
  pool.items["xslt/main.xslt"] = std::string(kHeadWithImport) +
      R"(<xsl:variable name="v"><a n="1"/><a n="2"/></xsl:variable>)"
      R"(<xsl:template match="/"><out count="{count(msxsl:node-set($v)/a)}"><xsl:call-template name="hello"/>)"
      R"(<xsl:value-of select="/in/@x"/></out></xsl:template></xsl:stylesheet>)";
  StylesheetCache cache(pool.Reader());
  // Backslashes and a leading ".\\" here, plain "xslt/main.xslt" below: both must map to one cache
  // key.
  auto s = cache.Get(".\\xslt\\main.xslt");
  XmlDoc in = ParseXml(R"(<in x="&lt;7&gt;"/>)");
  // count is 2 for the two a elements in $v; the attribute &lt;7&gt; decodes to <7> and is escaped
  // again as text.
  EXPECT_EQ(s->TransformToString(in.get()), "<out count=\"2\"><greet>hi</greet>&lt;7&gt;</out>\n");
  XmlDoc out = s->TransformToDoc(in.get());
  EXPECT_EQ(NodeName(xmlDocGetRootElement(out.get())), "out");
  int reads = pool.reads;
  EXPECT_EQ(cache.Get("xslt/main.xslt"), s);  // same key, compiled once
  // An unchanged read count shows the second Get neither reread main.xslt nor its import.
  EXPECT_EQ(pool.reads, reads);
}

TEST(Xslt, EntitiesDeclaredInAStylesheetComeThrough) {
  Pool pool;
  pool.items["e.xslt"] = std::string("<!DOCTYPE xsl:stylesheet [<!ENTITY nbsp \"&#160;\"><!ENTITY copy \"&#169;\">]>") +
      kHead + R"(<xsl:template match="/"><p title="a&nbsp;b">&copy; 2024&nbsp;KELM</p></xsl:template></xsl:stylesheet>)";
  auto s = Stylesheet::Compile("e.xslt", pool.items["e.xslt"], pool.Reader());
  XmlDoc in = ParseXml("<in/>");
  // &nbsp; comes out as &#xA0; inside the attribute but as raw UTF-8 bytes C2 A0 in text, and
  // &copy; as C2 A9.
  EXPECT_EQ(s->TransformToString(in.get()), "<p title=\"a&#xA0;b\">\xC2\xA9 2024\xC2\xA0KELM</p>\n");
  // An external entity stays off: it yields nothing.
  XmlDoc external = ParseXml("<!DOCTYPE r [<!ENTITY f SYSTEM \"file:///etc/passwd\">]><r>[&f;]</r>");
  EXPECT_EQ(NodeXml(xmlDocGetRootElement(external.get())), "<r>[]</r>");
}

TEST(Xslt, StylesheetIsSharedAcrossThreads) {
  Pool pool;
  pool.items["s.xslt"] = std::string(kHead) +
      R"(<xsl:template match="/"><r><xsl:for-each select="//i"><xsl:value-of select="."/></xsl:for-each></r></xsl:template></xsl:stylesheet>)";
  StylesheetCache cache(pool.Reader());
  auto s = cache.Get("s.xslt");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        // Each input is unique per thread and pass, e.g. t=3, k=17 must give "<r>317</r>", so
        // output crossing between threads counts as wrong.
        std::string xml = "<d><i>" + std::to_string(t) + "</i><i>" + std::to_string(k) + "</i></d>";
        XmlDoc in = ParseXml(xml);
        if (s->TransformToString(in.get()) != "<r>" + std::to_string(t) + std::to_string(k) + "</r>\n") ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Xslt, RefusesFilesNetworkAndWrites) {
  Pool pool;
  const std::filesystem::path target = std::filesystem::temp_directory_path() / "zul_xslt_write_probe.txt";
  std::filesystem::remove(target);
  struct Case { const char* name; std::string body; };
  const Case cases[] = {
      {"document from a file", R"X(<xsl:template match="/"><r><xsl:copy-of select="document('file:///etc/hostname')"/></r></xsl:template>)X"},
      {"document from the network", R"X(<xsl:template match="/"><r><xsl:copy-of select="document('http://127.0.0.1:9/x.xml')"/></r></xsl:template>)X"},
      {"document climbing out", R"X(<xsl:template match="/"><r><xsl:copy-of select="document('../../etc/hosts')"/></r></xsl:template>)X"},
      {"file write", std::string(R"(<xsl:template match="/"><exsl:document href=")") + target.string() +
                         R"(" method="text">written</exsl:document><r/></xsl:template>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool.items["x.xslt"] = std::string(kHead) + c.body + "</xsl:stylesheet>";
    auto s = Stylesheet::Compile("x.xslt", pool.items["x.xslt"], pool.Reader());
    XmlDoc in = ParseXml("<in/>");
    std::string out;
    // A refusal thrown as XmlError and an empty document() result both pass.
    try {
      out = s->TransformToString(in.get());
    } catch (const XmlError&) {
      out = "refused";
    }
    // /etc/hosts normally contains "localhost", so its absence shows no file text leaked into the
    // output.
    EXPECT_EQ(out.find("localhost"), std::string::npos);
    EXPECT_TRUE(out == "<r/>\n" || out == "refused") << out;
  }
  // The write case passes only if exsl:document created no file.
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(Xslt, ErrorsNameTheStylesheet) {
  Pool pool;
  pool.items["bad.xslt"] = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><xsl:value-of/></xsl:template></xsl:stylesheet>";
  pool.items["broken.xslt"] = "<xsl:stylesheet";
  StylesheetCache cache(pool.Reader());
  // bad.xslt fails compiling (value-of without select), broken.xslt fails parsing and missing.xslt
  // is absent from the store; each must throw an XmlError naming it.
  for (const char* name : {"bad.xslt", "broken.xslt", "missing.xslt"}) {
    try {
      cache.Get(name);
      ADD_FAILURE() << name;
    } catch (const XmlError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zul
