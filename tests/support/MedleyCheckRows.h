/*
 * Reads files relative to ZUL_SOURCE_DIR and builds the rows of the medley-check table.
 * MedleyCheckSource reads a file from the source tree. PatchedStylesheet uses it to produce edited
 * copies of a vocabulary's stylesheets. MedleyCheckRows assembles the rows themselves, using the
 * convert and withAside helpers for rows that swap stylesheets. Expected messages for unread
 * elements come from Unread, so their wording stays the same across rows. The whole table is
 * rebuilt on every call, from the files as they stand on disk.
 */
#pragma once
// The medley-check table: one medley (Q1) with what the pool's stylesheets make of it, each row in
// the sample pool's medley vocabulary (content/pool) or in the second test pool's
// (tests/secondpool/pool), whose medleys share no name with the sample's. A row may replace some
// of the pool's stylesheets. The driver's factory is judged on each row by itself
// (driver/tests/MedleyFormTest.cpp); zulpool check-exam and the driver's start-up are run on the
// same rows and must say the same (tests/driver/MedleyCheckTest.cpp).
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zul::test {

// Chooses which pool's stylesheets a row is judged against: kSample reads content/pool, kSecond
// reads tests/secondpool/pool.
enum class Vocabulary { kSample, kSecond };

// An aggregate filled positionally by the brace lists in MedleyCheckRows, so the field order here
// must match every row's order; items and pageStylesheetFault have defaults, so rows may stop
// after unknown.
struct MedleyCheckRow {
  // A label for the row, used only to tell rows apart.
  std::string what;
  Vocabulary vocabulary;
  // Either "Medley" or "Display" in the rows below; the same medley text can be judged under
  // either kind, as the two misspelt-Choices rows show.
  std::string kind;    // Medley or Display
  std::string medley;  // Q1.xml
  // Faults and warnings of the medley, as the factory words them; a fault the check raised is
  // written "raised: " and its message.
  std::vector<std::string> faults;
  std::vector<std::string> unknown;
  // Pool items this row writes over the vocabulary's own, by content name.
  std::map<std::string, std::string> items = {};
  // A page stylesheet that does not compile: texts that the one line naming it holds.
  std::vector<std::string> pageStylesheetFault = {};
};

// Reads a file under ZUL_SOURCE_DIR, or under "." when the variable is unset, as raw bytes.
inline std::string MedleyCheckSource(const std::string& relative) {
  const char* dir = std::getenv("ZUL_SOURCE_DIR");
  // A file that cannot be opened leaves the stream unread, so the result is an empty string rather
  // than an exception; PatchedStylesheet relies on this.
  std::ifstream in(std::string(dir ? dir : ".") + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stylesheets of the second pool that take the place of the sample's.
inline std::map<std::string, std::string> SecondPoolStylesheets() {
  // Keyed by pool-relative path, and these are the same four names SecondPoolTest's MakePoolFolder
  // leaves out of the sample copy, so the map can overlay a sample pool with the second pool's
  // conversion.
  std::map<std::string, std::string> files;
  for (const char* name :
       {"xslt/options.xslt", "xslt/zulconvert.xslt", "xslt/generic_to_content.xsl", "xslt/KelmMedley.xslt"})
    files[name] = MedleyCheckSource(std::string("tests/secondpool/pool/") + name);
  return files;
}

// A stylesheet of the vocabulary with text put in after the first occurrence of after (or, when
// replace is set, in its place).
inline std::string PatchedStylesheet(Vocabulary v, const std::string& name, const std::string& after,
                                     const std::string& text, bool replace = false) {
  // The vocabulary picks the folder, e.g. kSecond with "xslt/KelmMedley.xslt" reads
  // tests/secondpool/pool/xslt/KelmMedley.xslt.
  std::string s = MedleyCheckSource((v == Vocabulary::kSample ? "content/pool/" : "tests/secondpool/pool/") + name);
  // The second pool holds only some stylesheets of its own; for any other name, such as
  // xslt/itemreview.xslt, an empty read falls back to the sample pool's copy, which the second
  // pool also uses.
  if (v == Vocabulary::kSecond && s.empty()) s = MedleyCheckSource("content/pool/" + name);
  const size_t at = s.find(after);
  // Instead of throwing, this returns a message in place of the stylesheet, so a stale anchor
  // shows up as that text in the row's item rather than as a crash while the table is built.
  if (at == std::string::npos) return "the stylesheet " + name + " lacks: " + after;
  // Only the first occurrence is touched. With after "</xsl:stylesheet>", empty text and replace
  // set, the closing tag is removed, which is how the last row makes itemreview.xslt no longer
  // XML.
  if (replace) s.replace(at, after.size(), text);
  else s.insert(at + after.size(), text);
  return s;
}

inline std::string Unread(const std::string& element, int line, const std::string& parent) {
  return "<" + element + "> (line " + std::to_string(line) + ") in <" + parent +
         "> is read by none of the pool's stylesheets; it is ignored";
}

// The medley strings use "\n" only where line numbers matter: the lines counted in each Unread
// call are the medley's own lines, starting at 1 on the root element.
inline std::vector<MedleyCheckRow> MedleyCheckRows() {
  // One-letter aliases keep each row's vocabulary column short.
  const Vocabulary S = Vocabulary::kSample;
  const Vocabulary P = Vocabulary::kSecond;
  // Where each vocabulary's item conversion writes a page's content, a stylesheet of a row reads
  // more of the medley.
  const std::string sPage = "<xsl:copy-of select=\"Stem\"/>";
  // Patched text goes right after this copy-of, inside the template that writes a page, so
  // whatever it reads is read in the context of the page element (Page or Sheet).
  const std::string pPage = "<xsl:copy-of select=\"Lead\"/>";
  // The end of the stylesheet start tag in the item conversion; text inserted after it becomes the
  // stylesheet's first child, which is where withAside puts its import or include.
  const std::string top = "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
  // Returns a one-entry item map that writes the patched zulconvert.xslt over the vocabulary's own
  // copy; every other stylesheet stays as the pool ships it.
  auto convert = [](Vocabulary v, const std::string& after, const std::string& text) {
    return std::map<std::string, std::string>{
        {"xslt/zulconvert.xslt", PatchedStylesheet(v, "xslt/zulconvert.xslt", after, text)}};
  };
  // The item conversion with a stylesheet of its own, imported or included (first, as an import
  // must be), whose template writes the text of Aside.
  auto withAside = [&](Vocabulary v, const char* how) {
    // The page template now calls the named template "aside", which only the second file defines,
    // so Aside is read only through that import or include.
    auto items = convert(v, v == S ? sPage : pPage, "<xsl:call-template name=\"aside\"/>");
    // A reference, so the insert below edits the stylesheet already stored in the map.
    std::string& main = items["xslt/zulconvert.xslt"];
    // how is "import" or "include", giving e.g. <xsl:import href="aside.xslt"/> as the first child
    // of the stylesheet.
    main.insert(main.find(top) + top.size(), std::string("\n  <xsl:") + how + " href=\"aside.xslt\"/>");
    // Added under xslt/, the folder of the stylesheet that refers to it, so the relative href
    // aside.xslt names this item.
    items["xslt/aside.xslt"] =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "  <xsl:template name=\"aside\"><Note><xsl:value-of select=\"Aside\"/></Note></xsl:template>\n"
        "</xsl:stylesheet>";
    return items;
  };
  // Aside is read by a row's stylesheet, Remark by none.
  const std::string sAside =
      "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem><p>?</p></Stem>\n<Aside>Read this first.</Aside>\n"
      "<Remark>r</Remark><Choices type='list' min='1' max='1' key='A'><Choice label='A'>a</Choice></Choices></Page></Medley>";
  const std::string pAside =
      "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead><p>?</p></Lead>\n<Aside>Read this first.</Aside>\n"
      "<Remark>r</Remark><Pick most='1' right='A'><Opt mark='A'>a</Opt></Pick></Sheet></Exercise>";
  // Expected for the rows where a stylesheet reads Aside: Remark alone stays unread; the two lists
  // differ only in the parent's name.
  const std::vector<std::string> sRemark = {Unread("Remark", 4, "Page")};
  const std::vector<std::string> pRemark = {Unread("Remark", 4, "Sheet")};
  const std::string sHint =
      "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n<Hint>h</Hint>\n<Tip>t</Tip>\n"
      "<Choices type='list' min='1' max='1' key='A'><Choice label='A'>a</Choice></Choices></Page></Medley>";
  const std::string pHint =
      "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'>\n<Hint>h</Hint>\n<Tip>t</Tip>\n"
      "<Pick most='1' right='A'><Opt mark='A'>a</Opt></Pick></Sheet></Exercise>";
  // The shared middle of the fault for a key with no option, e.g. the full text for P1 is "page
  // block "P1" (page 1) takes an answer, but its option set "P1" gives an answer key and holds no
  // option to choose".
  const std::string noOption = "takes an answer, but its option set ";

  // Each row lists what, vocabulary, kind, medley, faults, unknown, then optionally items and
  // pageStylesheetFault. Empty faults and unknown lists mean the row must raise no fault and no
  // unread-element message.
  return {
      {"a whole medley", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem><p>?<b>x</b></p></Stem>\n"
       "<Choices type='list' min='1' max='1' key='A'><Choice label='A'><i>a</i></Choice></Choices></Page>\n"
       "<Page refid='P2' displayName='Q 2'><Stem/><FreeText size='10'/></Page></Medley>",
       {},
       {}},
      {"a type the driver does not build", S, "Medley",
       "<Medley id='Q1' type='Q'>\n<Page refid='P1' displayName='Q 1'><Stem/></Page></Medley>",
       {"its options document's type is \"Q\", not a medley type (A, G, AP, F, B, K, R, RP, E)"},
       {}},
      {"options without their Choices (misspelt as Choice)", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n"
       "<Choice type='list'><Choice label='A'>a</Choice></Choice></Page></Medley>",
       {"page block \"P1\" (page 1) takes an answer but the medley has no option set"},
       {}},
      {"options inside a misspelt Choices, beside a page that has its own", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'>\n<Choises type='list'><Choice label='A'>a</Choice>"
       "</Choises></Page>\n<Page refid='P2' displayName='Q 2'><Choices type='list' max='1' key='B'><Choice label='B'/>"
       "</Choices></Page></Medley>",
       {"page block \"P1\" (page 1) takes an answer but no option set of a known type is given for it"},
       {Unread("Choises", 3, "Page")}},
      {"a Display whose page has options without Choices", S, "Display",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n"
       "<Choice type='list'><Choice label='A'>a</Choice></Choice></Page></Medley>",
       {"page block \"P1\" (page 1) takes an answer but the medley has no option set"},
       {}},
      {"Choices without a type, a page without displayName, a refid twice", S, "Medley",
       "<Medley id='Q1' type='K'>\n<Page refid='P1'>\n<Choices><Choice label='A'>a</Choice></Choices></Page>\n"
       "<Page refid='P1' displayName='again'/></Medley>",
       {"page block \"P1\" (page 1) takes an answer but no option set of a known type is given for it",
        "page block \"P1\" (page 2) has the refid of an earlier page block: its answer and marks would go there"},
       {}},
      {"a key that names no option", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'><Choices type='list' max='1' key='E'>\n"
       "<Choice label='A'/><Choice label='B'/></Choices></Page></Medley>",
       {"the answer key \"E\" of option set \"P1\" names none of its options (A, B)"},
       {}},
      {"an empty required integer", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'><FreeText size=''/></Page></Medley>",
       {"its options document: Element <OptionSet>: attribute \"size\" is not an integer: \"\""},
       {}},
      {"a page's answerable that is not a boolean", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1' answerable='maybe'><Stem/></Page></Medley>",
       {"its options document: Element <PageBlock>: attribute \"answerable\" is not a boolean: \"maybe\""},
       {}},
      {"no page at all, and an element no stylesheet reads", S, "Display", "<Medley id='Q1' type='A'>\n<Pages/></Medley>",
       {"its options document lists no page block: the item has no page"},
       {Unread("Pages", 2, "Medley")}},
      {"a table's columns", S, "Medley",
       "<Medley id='Q1' type='B'><Page refid='P1' displayName='Q'><Choices type='table' max='1' key='A'>\n<Columns>"
       "<Column>a</Column>\n<Colum>b</Colum></Columns><Choice label='A'><Cell>1</Cell></Choice></Choices></Page></Medley>",
       {},
       {}},
      {"the generic form", S, "Medley",
       "<U25163 id='G1' kind='AP'>\n<Section name='S1'><Text><p>x</p></Text>\n<Question qid='P1' label='Q' answer='A' "
       "max='1'><Prompt/><Choice tag='A'>a</Choice>\n<Hint/></Question></Section></U25163>",
       {},
       {Unread("Hint", 4, "Question")}},
      {"the generic form's unknown kind", S, "Medley",
       "<U25163 id='G1' kind='Z'>\n<Section name='S1'>\n<Question qid='P1' label='Q'>\n<Choice tag='A'>a</Choice>"
       "</Question></Section></U25163>",
       {"its options document's type is \"Z\", not a medley type (A, G, AP, F, B, K, R, RP, E)"},
       {}},
      // The second pool: its own root, no displayName, no Choices type; all well for its stylesheets.
      {"the second pool's exercise", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead><p>?</p></Lead>\n<Pick most='1' right='B'>"
       "<Opt mark='A'>a</Opt><Opt mark='B'>b</Opt></Pick></Sheet>\n<Sheet slot='S2'><Essay limit='50'/></Sheet></Exercise>",
       {},
       {}},
      {"the second pool's generic form", P, "Medley",
       "<U25163 code='G1' letter='G'>\n<Leaf><Body><p>x</p></Body>\n<Probe pid='S1' solution='A' upto='1'>"
       "<Query/><Alt sign='A'>a</Alt></Probe></Leaf></U25163>",
       {},
       {}},
      {"the second pool's options outside their Pick", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'>\n<Pik most='1' right='A'><Opt mark='A'>a</Opt></Pik></Sheet>\n"
       "<Sheet slot='S2'><Pick most='1' right='A'><Opt mark='A'>a</Opt></Pick></Sheet></Exercise>",
       {"page block \"S1\" (page 1) takes an answer but no option set of a known type is given for it"},
       {Unread("Pik", 3, "Sheet")}},
      {"the sample's form in the second pool", P, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q'/></Medley>",
       {"raised: Transform with xslt/options.xslt gave no document"},
       {}},

      // An answer key over no option: the page would take an answer and offer nothing to choose.
      {"a key whose options are all misspelt", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/>\n<Choices type='list' min='1' max='1' "
       "key='A'>\n<Choise label='A'>a</Choise><Choise label='B'>b</Choise></Choices></Page></Medley>",
       {"page block \"P1\" (page 1) " + noOption + "\"P1\" gives an answer key and holds no option to choose"},
       {Unread("Choise", 4, "Choices"), Unread("Choise", 4, "Choices")}},
      {"a key and no option written", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/><Choices type='list' max='1' key='A'/></Page>"
       "\n</Medley>",
       {"page block \"P1\" (page 1) " + noOption + "\"P1\" gives an answer key and holds no option to choose"},
       {}},
      {"the second pool: a key whose options are all misspelt", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead/>\n<Pick most='1' right='A'>\n<Op mark='A'>a</Op></Pick>"
       "</Sheet></Exercise>",
       {"page block \"S1\" (page 1) " + noOption + "\"S1\" gives an answer key and holds no option to choose"},
       {Unread("Op", 4, "Pick")}},
      {"the second pool: a key and no option written", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead/><Pick most='1' right='A'/></Sheet></Exercise>",
       {"page block \"S1\" (page 1) " + noOption + "\"S1\" gives an answer key and holds no option to choose"},
       {}},

      // No response allowed: choosing nothing is the right answer, whatever the key names.
      {"nothing to choose is the right answer", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/><Choices type='list' min='0' max='0' "
       "key='none'>\n<Choice label='A'>a</Choice><Choice label='B'>b</Choice></Choices></Page></Medley>",
       {},
       {}},
      {"the second pool: nothing to choose is the right answer", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead/><Pick least='0' most='0' right='none'>\n"
       "<Opt mark='A'>a</Opt><Opt mark='B'>b</Opt></Pick></Sheet></Exercise>",
       {},
       {}},
      {"a response asked for, how many left out, and a key that names no option", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/><Choices type='list' min='1' "
       "key='Z'>\n<Choice label='A'>a</Choice><Choice label='B'>b</Choice></Choices></Page></Medley>",
       {"the answer key \"Z\" of option set \"P1\" names none of its options (A, B)"},
       {}},
      {"the second pool: a key that names no option", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead/><Pick least='1' most='1' right='E'>\n"
       "<Opt mark='A'>a</Opt><Opt mark='B'>b</Opt></Pick></Sheet></Exercise>",
       {"the answer key \"E\" of option set \"S1\" names none of its options (A, B)"},
       {}},

      // How the stylesheets read a name: by local-name() or name() compared with a literal; in an
      // import or an include; not when only an attribute of that name is read.
      {"an element read by its local-name()", S, "Medley", sAside, {}, sRemark,
       convert(S, sPage, "<Note><xsl:value-of select=\"*[local-name()='Aside']\"/></Note>")},
      {"the second pool: an element read by its local-name()", P, "Medley", pAside, {}, pRemark,
       convert(P, pPage, "<Note><xsl:value-of select=\"*[ 'Aside' = name() ]\"/></Note>")},
      {"names that cannot be told: no element is said to be unread", S, "Medley", sAside, {}, {},
       convert(S, sPage,
               "<xsl:variable name=\"shown\" select=\"'Aside'\"/>"
               "<xsl:apply-templates select=\"*[local-name() = $shown]\"/>")},
      {"the second pool: a wildcard reads every element", P, "Medley", pAside, {}, {},
       convert(P, pPage, "<xsl:for-each select=\"*\"><Note><xsl:value-of select=\".\"/></Note></xsl:for-each>")},
      {"an element read only in an imported stylesheet", S, "Medley", sAside, {}, sRemark, withAside(S, "import")},
      {"the second pool: an element read only in an included stylesheet", P, "Medley", pAside, {}, pRemark,
       withAside(P, "include")},
      {"an element read only in an included stylesheet", S, "Medley", sAside, {}, sRemark, withAside(S, "include")},
      {"the second pool: an element read only in an imported stylesheet", P, "Medley", pAside, {}, pRemark,
       withAside(P, "import")},
      {"elements whose names are read only as attributes", S, "Medley", sHint, {},
       {Unread("Hint", 3, "Page"), Unread("Tip", 4, "Page")},
       convert(S, sPage, "<Note hint=\"{@Hint}\"><xsl:value-of select=\"attribute::Tip\"/></Note>")},
      {"the second pool: elements whose names are read only as attributes", P, "Medley", pHint, {},
       {Unread("Hint", 3, "Sheet"), Unread("Tip", 4, "Sheet")},
       convert(P, pPage, "<Note hint=\"{@Hint}\"><xsl:value-of select=\"@ Tip\"/></Note>")},

      // The stylesheets the pages are rendered with compile at start-up.
      {"the item page's stylesheet does not compile", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/></Page></Medley>", {}, {},
       {{"xslt/BasicMCQItem.xslt",
         PatchedStylesheet(S, "xslt/BasicMCQItem.xslt", "<xsl:template match=\"/Item\">",
                           "\n<xsl:value-of select=\"Item[\"/>")}},
       {"xslt/BasicMCQItem.xslt", "line 8"}},
      {"the second pool: its item content stylesheet does not compile", P, "Medley",
       "<Exercise code='Q1' letter='A'>\n<Sheet slot='S1'><Lead/></Sheet></Exercise>", {}, {},
       {{"xslt/KelmMedley.xslt",
         PatchedStylesheet(P, "xslt/KelmMedley.xslt", "<xsl:template match=\"/Item\">",
                           "\n<xsl:for-each select=\"Paper/Screen[\"/>")}},
       {"xslt/KelmMedley.xslt", "line 8"}},
      {"the item review's stylesheet is not XML", S, "Medley",
       "<Medley id='Q1' type='A'>\n<Page refid='P1' displayName='Q 1'><Stem/></Page></Medley>", {}, {},
       {{"xslt/itemreview.xslt", PatchedStylesheet(S, "xslt/itemreview.xslt", "</xsl:stylesheet>", "", true)}},
       {"xslt/itemreview.xslt", "line "}},
  };
}

}  // namespace zul::test
