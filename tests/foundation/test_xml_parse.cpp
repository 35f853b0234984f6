/*
 * Checks how text becomes a tree: loading from a path, a UTF-16 path or memory, the error code and
 * default document that follow from damaged input, and the stored form of names, values, contents
 * and comments. Names and values are kept escaped as written and are unescaped on request, so many
 * cases look at both forms. Error 1 goes with a text that lacks a declaration or any element, and
 * error 2 with a missing end tag or with nesting beyond kXmlMaxDepth. Later cases cover escaping,
 * lookups by plain name, and paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/xml_document.h"
#include "xml_test_util.h"

namespace {

using xmltest::TempFolder;

// The declaration a default document carries. Cases that expect the default header compare with
// it, and NestedText starts its documents with it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

TEST(XmlLoad, ShortFileIsTheDefaultDocumentButTheSameTextParses) {
  TempFolder dir;
  const std::string text = "<?xml version=\"1.0\"?><r a=\"1\"></r>     ";  // 39 bytes
  ASSERT_EQ(text.size(), 39u);
  // The trailing blanks bring the text to exactly 39 bytes, a length at which a file is replaced
  // by the default document without any error. The same bytes passed as text below are parsed.
  xmltest::WriteAll(dir.File("short.xml"), text);
  XmlDocument fromFile(dir.File("short.xml").c_str(), kXmlLoadPath);
  EXPECT_EQ(fromFile.errorCode, 0);
  EXPECT_TRUE(fromFile.HasPath());
  EXPECT_EQ(fromFile.header->text, kDecl);
  EXPECT_EQ(fromFile.root->Name(false), "root");
  EXPECT_EQ(fromFile.root->AttributeCount(), 0);

  XmlDocument fromText(text.c_str(), kXmlLoadText);
  EXPECT_EQ(fromText.errorCode, 0);
  EXPECT_FALSE(fromText.HasPath());
  EXPECT_EQ(fromText.header->text, "<?xml version=\"1.0\"?>");
  EXPECT_EQ(fromText.root->Name(false), "r");
  ASSERT_EQ(fromText.root->AttributeCount(), 1);
  EXPECT_EQ(fromText.root->Attribute(0)->Value(false), "1");

  XmlDocument missing(dir.File("none.xml").c_str(), kXmlLoadPath);
  EXPECT_EQ(missing.errorCode, 0);
  EXPECT_TRUE(missing.HasPath());
  EXPECT_EQ(missing.root->Name(false), "root");
}

TEST(XmlLoad, Utf16FileWithByteOrderMarkLoadsAsUtf8) {
  TempFolder dir;
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r><caf\u00e9 n=\"\u20ac 5\">\u00fcber</caf\u00e9></r>";
  std::string bytes = "\xFF\xFE";
  // Writes each code unit low byte first, to match the FF FE mark: U+20AC becomes the bytes AC 20.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  xmltest::WriteAll(dir.File("wide.xml"), bytes);
  XmlDocument d(dir.File("wide.xml").c_str(), kXmlLoadPath);
  EXPECT_EQ(d.errorCode, 0);
  // The byte order mark survives as its UTF-8 form EF BB BF in front of the declaration, and the
  // declared encoding still reads UTF-16 although the tree holds UTF-8.
  EXPECT_EQ(d.header->text, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  XmlElement* e = d.root->FindChild("caf\xC3\xA9", false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Attribute(0)->Value(false), "\xE2\x82\xAC 5");
  ASSERT_EQ(e->contents.Count(), 1);
  EXPECT_EQ(e->contents[0]->Text(), "\xC3\xBC" "ber");

  // The same file named by a UTF-16 path.
  std::u16string widePath;
  // Widens byte by byte, which gives a correct UTF-16 path only as long as the folder's path is
  // plain ASCII.
  for (char c : dir.File("wide.xml")) widePath += static_cast<char16_t>(c);
  XmlDocument w(widePath.c_str());
  EXPECT_TRUE(w.HasPath());
  EXPECT_NE(w.root->FindChild("caf\xC3\xA9", false), nullptr);
}

TEST(XmlLoad, MissingDeclarationOrElementAndMissingEndTag) {
  TempFolder dir;
  // Elements but no "?>": loaded, error 1, marked default header, path gone.
  const std::string noDecl = "<config><item name=\"x\"/></config>                 ";
  // The trailing blanks lift the file above the 39 bytes that load as the default document, so
  // that it is really parsed.
  xmltest::WriteAll(dir.File("nodecl.xml"), noDecl);
  XmlDocument a(dir.File("nodecl.xml").c_str(), kXmlLoadPath);
  EXPECT_EQ(a.errorCode, 1);
  EXPECT_FALSE(a.HasPath());
  EXPECT_EQ(a.header->text, "\xEF\xBB\xBF" + kDecl);
  EXPECT_EQ(a.root->Name(false), "config");
  EXPECT_NE(a.root->FindChild("item", false), nullptr);

  // With no element at all there is nothing to keep, so the tree is the empty default "root",
  // while the error code still tells that the text was not a document.
  XmlDocument b("just some words", kXmlLoadText);
  EXPECT_EQ(b.errorCode, 1);
  EXPECT_EQ(b.root->Name(false), "root");
  EXPECT_EQ(b.root->ChildCount(), 0);

  // An element without end tag: error 2, and the parse stops there.
  XmlDocument c("<?xml version=\"1.0\"?><r><a><b></a></r>", kXmlLoadText);
  // After a missing end tag the root can be null, so callers have to check errorCode or root
  // before they use the tree.
  EXPECT_EQ(c.errorCode, 2);
  EXPECT_EQ(c.root, nullptr);
  XmlDocument d("<?xml version=\"1.0\"?><r>", kXmlLoadText);
  EXPECT_EQ(d.errorCode, 2);
  // A '/' outside quotes inside a start tag closes it as an empty element.
  XmlDocument s("<?xml version=\"1.0\"?><r><a x=1/2><b/></r>", kXmlLoadText);
  EXPECT_EQ(s.errorCode, 0);
  ASSERT_NE(s.root, nullptr);
  EXPECT_EQ(s.root->ChildCount(), 2);
  // An end tag of another name closes the element all the same.
  XmlDocument e("<?xml version=\"1.0\"?><r><a>x</b><c/></r>", kXmlLoadText);
  EXPECT_EQ(e.errorCode, 0);
  ASSERT_EQ(e.root->ChildCount(), 2);
  EXPECT_EQ(e.root->Child(0)->Name(false), "a");
  EXPECT_EQ(e.root->Child(1)->Name(false), "c");
}

// The root "r" (level 1) and a chain of "e" elements down to level
// `levels`, the deepest holding an attribute, then "after" beside the chain.
std::string NestedText(int levels) {
  // For levels = 3 each loop runs once and the result is r, one e around the e with the attribute,
  // and then "after". For levels = 2 the loops do not run and the marked e sits directly in r.
  std::string s = kDecl + "<r>";
  for (int i = 2; i < levels; ++i) s += "<e>";
  s += "<e x=\"1\"/>";
  for (int i = 2; i < levels; ++i) s += "</e>";
  return s + "<after/></r>";
}

// Walks the tree with its own stack instead of recursion, counting the root as level 1.
int TreeDepth(const XmlElement* root) {
  int deepest = 0;
  std::vector<std::pair<const XmlElement*, int>> todo = {{root, 1}};
  while (!todo.empty()) {
    // The pair is copied out by value because pop_back destroys the entry on the stack.
    auto [e, level] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, level);
    for (int i = 0; i < e->ChildCount(); ++i) todo.emplace_back(e->Child(i), level + 1);
  }
  return deepest;
}

TEST(XmlLoad, NestingIsReadDownToTheBoundAndDeeperTextIsDamaged) {
  struct Case {
    int levels;
    // The bound itself loads without error, one level more gives error 2, and 20000 levels show
    // that a text far beyond the bound still ends in a tree of the same depth.
    int error;
  } cases[] = {{kXmlMaxDepth, 0}, {kXmlMaxDepth + 1, 2}, {20000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("levels " + std::to_string(c.levels));
    XmlDocument d(NestedText(c.levels).c_str(), kXmlLoadText);
    EXPECT_EQ(d.errorCode, c.error);
    // Error 2 also stands for a missing end tag, so this flag is what tells the two apart. Here
    // the root is present in spite of the error.
    EXPECT_EQ(d.nestedTooDeep, c.error == 2);
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(TreeDepth(d.root), kXmlMaxDepth);
    // What lies beside the deep chain is still read.
    ASSERT_EQ(d.root->ChildCount(), 2);
    EXPECT_EQ(d.root->Child(1)->Name(false), "after");
    XmlElement* deepest = d.root;
    while (deepest->ChildCount() > 0) deepest = deepest->Child(0);
    // The attribute sits on the innermost element. It is found only if that level was read, so a
    // count of 0 shows that the chain was cut above it.
    EXPECT_EQ(deepest->AttributeCount(), c.error == 0 ? 1 : 0);
    // The tree that was read prints and reads back unchanged.
    const std::string printed = d.ToText(true);
    XmlDocument back(printed.c_str(), kXmlLoadText);
    EXPECT_EQ(back.errorCode, 0);
    EXPECT_FALSE(back.root->IsDifferent(*d.root));
  }
}

TEST(XmlParse, ContentsCommentsAndCDataKeepTheirPlaces) {
  XmlDocument d(
      "<?xml version=\"1.0\"?>\r\n<!-- before -->\r\n<r>\r\n\t  lead text \t\r\n  <a/>\r\n   \r\n"
      "  <!-- between a and b -->\r\n  <b>  inner  </b>\r\n  <![CDATA[ <raw> & ]]>\r\n  tail\r\n</r>\r\n"
      "<!-- after -->",
      kXmlLoadText);
  ASSERT_EQ(d.errorCode, 0);
  // A position is the number of child elements that come before the item: "lead text" precedes a
  // and has 0, the comment follows a and has 1, and the tail and the CDATA follow b and have 2.
  XmlElement* r = d.root;
  ASSERT_EQ(r->contents.Count(), 2);  // the blank-only run is not stored
  EXPECT_EQ(r->contents[0]->Text(), "lead text");
  EXPECT_EQ(r->contents[0]->position, 0);
  EXPECT_EQ(r->contents[1]->Text(), "tail");
  EXPECT_EQ(r->contents[1]->position, 2);
  ASSERT_EQ(r->comments.Count(), 1);
  EXPECT_EQ(r->comments[0]->Text(), " between a and b ");
  EXPECT_EQ(r->comments[0]->position, 1);
  ASSERT_EQ(r->cdata.Count(), 1);
  EXPECT_EQ(r->cdata[0]->Text(), " <raw> & ");
  EXPECT_EQ(r->cdata[0]->position, 2);
  EXPECT_EQ(r->FindChild("b", false)->contents[0]->Text(), "inner");
  // Comments outside the root belong to the header, where position 0 means before the root and 1
  // after it.
  ASSERT_EQ(d.header->comments.Count(), 2);
  EXPECT_EQ(d.header->comments[0]->Text(), " before ");
  EXPECT_EQ(d.header->comments[0]->position, 0);
  EXPECT_EQ(d.header->comments[1]->Text(), " after ");
  EXPECT_EQ(d.header->comments[1]->position, 1);
}

TEST(XmlParse, ReferencesInValuesAndNames) {
  XmlDocument d(
      "<?xml version=\"1.0\"?><r a=\"x &amp; y\" hex=\"&#x41;&#X42;\" dec=\"&#65;&#233;\" odd=\"&foo;bar\" "
      "euro=\"&#x20AC;\"><a&amp;b/></r>",
      kXmlLoadText);
  XmlElement* r = d.root;
  XmlAttribute* a = r->FindAttribute("a", false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value, "x &amp; y");  // stored as written
  EXPECT_EQ(a->Value(false), "x & y");
  EXPECT_EQ(r->FindAttribute("hex", false)->Value(false), "AB");
  EXPECT_EQ(r->FindAttribute("dec", false)->Value(false), "A\xC3\xA9");
  EXPECT_EQ(r->FindAttribute("odd", false)->Value(false), "foo;bar");  // unknown '&' dropped
  EXPECT_EQ(r->FindAttribute("euro", false)->Value(false), "\xE2\x82\xAC");
  // Lookups take the plain name and compare it with the unescaped one, so the escaped spelling in
  // the next check finds nothing.
  EXPECT_NE(r->FindChild("a&b", false), nullptr);
  EXPECT_EQ(r->FindChild("a&amp;b", false), nullptr);
  EXPECT_EQ(r->IndexOfChild("a&b"), 0);
}

TEST(XmlParse, UnterminatedReferencesAndQuotesStayInBounds) {
  // A text ending right after the digits of a reference; an attribute whose
  // quote never closes. Checked under AddressSanitizer.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"&#65", "A"}, {"x&#x4", "x\x04"}, {"&#", "#"}, {"&", ""}, {"&am", "am"}, {"&lt", "lt"},
               // One 16-bit code unit: larger numbers keep their low 16 bits.
               {"&#65601;", "A"}, {"&#x10041;", "A"}};
  for (const auto& c : cases) {
    std::string in(c.in);
    // The copy has exactly the size of the text and its terminator, so reading even one byte too
    // far is caught by AddressSanitizer.
    char* buf = new char[in.size() + 1];
    std::memcpy(buf, in.c_str(), in.size() + 1);
    char out[32];
    // 65601 is hexadecimal 10041, whose low 16 bits are 41, the letter A. For a reference that is
    // not recognised just the "&" goes, so "&am" gives "am".
    EXPECT_EQ(XmlUnescapeChars(buf, out), static_cast<int>(std::strlen(c.out))) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
    // Without an output buffer the call returns the input's length and not the unescaped one:
    // "&#65" gives 4 although it unescapes to one character. It is therefore a bound for sizing a
    // buffer.
    EXPECT_EQ(XmlUnescapeChars(buf, nullptr), static_cast<int>(in.size()));
    delete[] buf;
  }
  XmlDocument d("<?xml version=\"1.0\"?><r a=\"open><b c=\"1\"/></r>", kXmlLoadText);
  ASSERT_NE(d.root, nullptr);
  EXPECT_EQ(d.root->FindAttribute("a", false)->Value(false), "open");
  XmlElement e(nullptr, "<t k=\"never closed", 0);
  EXPECT_EQ(e.FindAttribute("k", false)->Value(false), "never closed");
  // The value is taken from the next pair of double quotes, which belongs to the following
  // attribute, so "single" ends up with "y".
  XmlElement f(nullptr, "<t single='x' next=\"y\"", 0);  // single quotes are not recognised
  EXPECT_EQ(f.FindAttribute("single", false)->Value(false), "y");
}

TEST(XmlEscape, EscapesFiveCharactersButKeepsNumericReferences) {
  EXPECT_EQ(XmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(XmlEscape("&#65;"), "&#65;");
  char out[64];
  // A null output only counts: 4 for "&lt;", 5 for "&amp;" and 4 for "&gt;" make 13, without the
  // terminator.
  EXPECT_EQ(XmlEscapeChars("<&>", nullptr), 13);
  EXPECT_EQ(XmlEscapeChars("<&>", out), 13);
  EXPECT_STREQ(out, "&lt;&amp;&gt;");
  // None of these samples holds a numeric reference. Such a text would not come back, since
  // "&#65;" passes XmlEscape unchanged and then unescapes to "A".
  for (const char* s : {"plain", "a&b", "<tag attr=\"v\">", "it's", ""})
    EXPECT_EQ(XmlUnescape(XmlEscape(s)), s);
}

TEST(XmlElementModel, LookupsCreationAndPaths) {
  XmlDocument d("<?xml version=\"1.0\"?><r><a><b x=\"1\"/></a><a><c/></a></r>", kXmlLoadText);
  XmlElement* r = d.root;
  XmlElement* b = r->ElementByPath("a\\b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Path(), "a\\b");
  EXPECT_EQ(r->ElementByPath(""), r);
  EXPECT_EQ(r->ElementByPath("a\\c"), nullptr);  // the first "a" is taken
  EXPECT_EQ(r->Path(), "");
  // A position chain lists child indexes from the root down, so "1-0" is the first child of the
  // second child. Unlike a path of names, it can reach the second of two elements called "a".
  EXPECT_EQ(r->Child(1)->Child(0)->PositionChain(), "1-0");
  EXPECT_EQ(r->ElementByPositionChain("1-0"), r->Child(1)->Child(0));

  XmlElement* made = r->FindChild("new & odd", true);
  EXPECT_EQ(made->name, "new &amp; odd");
  EXPECT_EQ(r->FindChild("new & odd", false), made);
  XmlAttribute* at = made->FindAttribute("k<", true, "v\"");
  EXPECT_EQ(at->name, "k&lt;");
  EXPECT_EQ(at->value, "v&quot;");
  EXPECT_EQ(made->IndexOfAttribute("k<"), 0);
  // The third argument names the element that is made when the lookup fails, so searching for
  // "other" adds "created" behind the three children already there.
  XmlElement* created = r->FindChild("other", true, "created");
  EXPECT_EQ(created, r->Child(3));
  EXPECT_EQ(r->Child(3)->Name(false), "created");
}

}  // namespace
