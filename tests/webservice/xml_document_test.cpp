// Well-formedness checks on top of pugixml, and element text.
#include "webservice/xml_document.h"

#include <gtest/gtest.h>

namespace tarvo::webservice {
namespace {

// Feeds literal XML texts to LoadWellFormed and checks which it accepts, what a refused text
// leaves in the document, and what ElementText returns for an accepted one. The tables hold one
// small case a row and print the text on failure, so a new rule needs only a new row. The last
// test replaces the table with one generated, extremely deep document.
TEST(LoadWellFormedTest, AcceptsWellFormedDocuments) {
  const char* good[] = {
      "<a/>",
      "<?xml version='1.0' encoding='utf-8' ?><a/>",
      "\xEF\xBB\xBF<?xml version='1.0'?><a/>",
      "  <a/>  ",
      "<!-- c --><a><?pi x?></a>",
      "<a b='&lt;&amp;&gt;&quot;&apos;&#65;&#x42;'>x &amp; y</a>",
      "<p:a xmlns:p='u'><p:b p:c='1'/></p:a>",
      "<a xml:lang='en'/>",
      "<a><![CDATA[& < ]] > ]]> stays</a>",
      "<!-- before --><?pi x?> <a/> <!-- after --><?pi y?>\n",
      "<a>\t\r\n</a>",
      "<a>\xE4\xB8\xAD</a>",
      "<a b='x>y' c=\"'\"/>",
      "<a b = '1'\n c\t=\"2\" ></a >",
      "<a><!-- <b> & --><?p a>b?></a>",
      "<a xmlns:p='u'><b/><p:c/></a>",
      "<?xml-stylesheet href='x'?><a/>",
      "<a><!----><!-- - --></a>",
      "<?xml\nversion=\"1.0\"?><a xmlns=''/>",
  };
  for (const char* text : good) {
    pugi::xml_document doc;
    EXPECT_TRUE(LoadWellFormed(doc, text)) << text;
  }
}

// Most rows break a single rule. Some are near twins of accepted rows: "<a b='x>y'" may hold a
// bare '>', while "<a b='<'/>" may not hold '<'.
TEST(LoadWellFormedTest, RejectsWhatXmlForbidsAndLeavesTheDocumentEmpty) {
  const char* bad[] = {
      "",
      "   ",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "text<a/>",
      "<a/>text",
      "<a/>text<!-- c -->",
      "<!-- c -->text<a/>",
      "<!-- c <a/>",
      "<a/><!-- c",
      "<a>1 < 2</a>",
      "<a>x & y</a>",
      "<a>&nbsp;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&#x110000;</a>",
      "<a>&#;</a>",
      "<a>&#x;</a>",
      "<a>&#12a;</a>",
      "<a>&amp</a>",
      "<a b='<'/>",
      "<a b='&'/>",
      "<a b='1' b='2'/>",
      "<p:a/>",
      "<a><p:b/></a>",
      "<a p:b='1'/>",
      "<a><b xmlns:p='u'/><p:c/></a>",
      "<a><b xmlns:p='u'></b><c p:d='1'/></a>",
      "<a><?xml version='1.0'?></a>",
      " <?xml version='1.0'?><a/>",
      "<a/><?xml version='1.0'?>",
      "<!DOCTYPE a><a/>",
      "<a>]]></a>",
      "<a>\x01</a>",
      "<html><body><p>Error<br></body></html>",
      "<a><!-- x -- y --></a>",
      "<a><!-- x ---></a>",
      "<a:b:c xmlns:a='u'/>",
      "<:a/>",
      "<a b:='1'/>",
      "<a xmlns:p=''/>",
      "<?xml?><a/>",
      "<?xml encoding='utf-8'?><a/>",
  };
  for (const char* text : bad) {
    pugi::xml_document doc;
    // The seed gives the document a child first. Without it, the emptiness check below would also
    // pass if a failed load left the old contents in place.
    ASSERT_TRUE(LoadWellFormed(doc, "<seed/>"));
    EXPECT_FALSE(LoadWellFormed(doc, text)) << text;
    EXPECT_FALSE(doc.first_child()) << "left a partial document for " << text;
  }
}

TEST(ElementTextTest, JoinsAllDescendantTextWithReferencesDecoded) {
  // The rows fix three less obvious rules: CDATA content is not decoded, "\r\n" becomes "\n", and
  // whitespace between tags counts, so "<a> <b/> </a>" yields two spaces. U+4E2D is 20013 in
  // decimal, hence the same three bytes twice.
  const struct {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<a/>", ""},
      {"<a>x</a>", "x"},
      {"<a>x<b>y<c>z</c></b>w</a>", "xyzw"},
      {"<a>&lt;&amp;&gt;&quot;&apos;</a>", "<&>\"'"},
      {"<a>&#x4E2D;&#20013;&#x1F600;</a>", "\xE4\xB8\xAD\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"<a><![CDATA[&lt;]]></a>", "&lt;"},
      {"<a>l1\r\nl2</a>", "l1\nl2"},
      {"<a> <b/> </a>", "  "},
      {"<a><!-- c -->x<?p y?></a>", "x"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(LoadWellFormed(doc, c.xml)) << c.xml;
    EXPECT_EQ(ElementText(doc.document_element()), c.text) << c.xml;
  }
}

TEST(LoadWellFormedTest, DeepNestingDoesNotExhaustTheStack) {
  std::string text;
  // A parser or text walk that recursed once per element would need 200000 nested frames here. The
  // single "x" sits at the innermost level, so ElementText has to descend the whole way to find
  // it.
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < depth; ++i) text += "</a>";
  pugi::xml_document doc;
  ASSERT_TRUE(LoadWellFormed(doc, text));
  EXPECT_EQ(ElementText(doc.document_element()), "x");
}

}  // namespace
}  // namespace tarvo::webservice
