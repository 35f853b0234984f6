/*
 * Covers what happens to a tree after loading: printing it as text or into a key store, saving it
 * as UTF-8 or UTF-16, reading and writing single values through the profile functions, and
 * changing its structure. Most cases make a round trip, writing a tree, loading the result and
 * comparing the two with IsDifferent. Where the layout itself matters, the exact bytes are
 * compared instead, so a change to indentation, line ends or the declaration shows up here. The
 * last cases deal with ownership: which children a tree frees, and which stay with the caller.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml_document.h"
#include "platform/key_store.h"
#include "xml_test_util.h"

namespace {

using xmltest::TempFolder;

// Prints an element with its children into a string. The output goes through the same
// XmlPrintElement that the key store cases use, and the target is chosen by the last argument and
// by the field set in XmlOutput.
std::string Print(XmlElement* e, int escaped = 1) {
  std::string text;
  XmlOutput out;
  out.text = &text;
  XmlPrintElement(&out, e, 0, 1, escaped, kXmlOutText);
  return text;
}

TEST(XmlPrint, LayoutOfContentsCommentsAndChildren) {
  // With 1 as the last constructor argument the string is the element's name. The parse tests pass
  // 0 together with the text of a whole start tag.
  XmlElement one(nullptr, "a", 1);
  one.AddContent("text");
  EXPECT_EQ(Print(&one), "<a>text</a>\r\n");

  XmlElement two(nullptr, "a", 1);
  two.AddContent("x");
  two.AddContent("y");
  two.format.singleContentInline = false;
  EXPECT_EQ(Print(&two), "<a>\r\n    x\r\n    y\r\n</a>\r\n");
  XmlElement commented(nullptr, "a", 1);
  commented.format.singleContentInline = false;
  commented.AddContent("x");
  commented.AddComment("note");
  // The comment prints first although the content was added first: at the same position, comments
  // go before contents.
  EXPECT_EQ(Print(&commented), "<a>\r\n    <!--note-->\r\n    x\r\n</a>\r\n");

  XmlElement empty(nullptr, "e", 1);
  EXPECT_EQ(Print(&empty), "<e/>\r\n");

  // A comment added when the element had two children prints between the
  // second and the third; one added after the last child after all of them.
  XmlElement p(nullptr, "p", 1);
  p.AddChild("c0");
  p.AddChild("c1");
  p.AddComment("two");
  p.AddChild("c2");
  p.AddComment("end");
  p.AddCData("<x>");
  p.Child(0)->AddAttribute("k", "a&b");
  // The format set on p applies to the comments and the CDATA it prints, which get one tab. The
  // children's lines follow their own format and keep their four blanks.
  p.format.indentWithBlanks = false;
  p.format.indentCount = 1;
  EXPECT_EQ(Print(&p),
            "<p>\r\n"
            "    <c0 k=\"a&amp;b\"/>\r\n"
            "    <c1/>\r\n"
            "\t<!--two-->\r\n"
            "    <c2/>\r\n"
            "\t<!--end-->\r\n"
            "\t<![CDATA[<x>]]>\r\n"
            "</p>\r\n");
  // Printed unescaped, names and values come out plain.
  EXPECT_EQ(Print(p.Child(0), 0), "<c0 k=\"a&b\"/>\r\n");
}

// Rebuilds an element from the keys the key store kind wrote: subkey
// "E<index><name>", values "V<attribute>", "C<index>" comments and
// "D<index>" contents, all as stored (escaped).
XmlElement* FromKeys(const platform::KeyStore& store, const std::string& key, const std::string& subkey,
                     XmlElement* parent) {
  // Skips the letter E and the digits after it: for "E12item" digits ends at 3 and the name is
  // "item". An element name cannot begin with a digit, so the split is unambiguous.
  size_t digits = 1;
  while (digits < subkey.size() && std::isdigit(static_cast<unsigned char>(subkey[digits]))) ++digits;
  XmlElement* e = new XmlElement(parent, subkey.substr(digits).c_str(), 1);
  const std::string path = platform::KeyPath({key, subkey});
  for (const auto& [name, value] : store.Values(path)) {
    if (name[0] == 'V') {
      XmlAttribute* a = new XmlAttribute(e);
      // The stored name and value are escaped already, so both setters get 1 and take the text as
      // it stands.
      a->SetName(name.c_str() + 1, 1);
      a->SetValue(value.c_str(), 1);
      e->AddAttribute(a);
    } else if (name[0] == 'C') {
      e->AddComment(value.c_str());
    } else if (name[0] == 'D') {
      e->AddContent(value.c_str());
    }
  }
  // Children are sorted by their number rather than by the key text, since as text "E10x" would
  // come before "E2y". atoi stops at the first letter of the name.
  std::vector<std::pair<int, std::string>> kids;
  for (const std::string& k : store.SubKeys(path)) kids.emplace_back(std::atoi(k.c_str() + 1), k);
  std::sort(kids.begin(), kids.end());
  for (const auto& kid : kids) e->AddChild(FromKeys(store, path, kid.second, e));
  // The element returned for a null parent belongs to the caller, while those made in the
  // recursion are owned by the parent they were added to.
  return e;
}

// The key store kind of the printer: a document written into a store, the
// store saved to its file and loaded again, gives back the same tree.
TEST(XmlSave, KeyStoreKindRoundTripsThroughTheStoresFile) {
  TempFolder dir;
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cfg v=\"1\" name=\"a &amp; b\">\r\n  <!--about \"it\"-->\r\n  <item>caf\xC3\xA9 &lt;x&gt;</item>\r\n"
      "  <list><x a=\"&lt;\"/><y/><z>one</z><x a=\"2\"/></list>\r\n  <empty/>\r\n  <line>first\nsecond</line>\r\n"
      "</cfg>\r\n";
  xmltest::WriteAll(dir.File("in.xml"), source);
  XmlDocument d(dir.File("in.xml").c_str(), kXmlLoadPath);
  ASSERT_EQ(d.errorCode, 0);
  {
    // The inner scope ends this store before the file is opened again, so the checks below see
    // what Save wrote and not what was in memory.
    platform::KeyStore store(dir.File("keys.txt"));
    XmlOutput out;
    out.keys = &store;
    // The root is written as a subkey of this key, which gives "Software\Test\E0cfg".
    out.key = "Software\\Test";
    XmlPrintElement(&out, d.root, 0, 1, 1, kXmlOutRegistry);
    EXPECT_FALSE(out.failed);
    ASSERT_TRUE(store.Save());
  }
  const platform::KeyStore back(dir.File("keys.txt"));
  ASSERT_EQ(back.SubKeys("Software\\Test"), std::vector<std::string>{"E0cfg"});
  // The number counts all siblings and not those of the same name, so the second x is "E3x". This
  // keeps keys unique and preserves the order of the children.
  EXPECT_EQ(back.SubKeys("Software\\Test\\E0cfg\\E1list"), (std::vector<std::string>{"E0x", "E1y", "E2z", "E3x"}));
  std::string value;
  ASSERT_TRUE(back.GetValue("Software\\Test\\E0cfg\\E1list\\E0x", "Va", &value));
  EXPECT_EQ(value, "&lt;");
  ASSERT_TRUE(back.GetValue("Software\\Test\\E0cfg", "C0", &value));
  // Comments are stored without escaping: the quotes stay as they are, where an attribute value
  // would hold "&quot;".
  EXPECT_EQ(value, "about \"it\"");
  std::unique_ptr<XmlElement> rebuilt(FromKeys(back, "Software\\Test", "E0cfg", nullptr));
  EXPECT_FALSE(rebuilt->IsDifferent(*d.root)) << Print(rebuilt.get());

  // Printed unescaped, names and values are written plain; without
  // children only the element's own values.
  platform::KeyStore memory;
  // No key is set here, so the root's subkey "E0cfg" lies at the top of the store.
  XmlOutput plain;
  plain.keys = &memory;
  XmlPrintElement(&plain, d.root, 0, 0, 0, kXmlOutRegistry);
  ASSERT_TRUE(memory.GetValue("E0cfg", "Vname", &value));
  EXPECT_EQ(value, "a & b");
  EXPECT_TRUE(memory.SubKeys("E0cfg").empty());
  EXPECT_TRUE(memory.Save());  // in memory only: nothing to write
}

TEST(XmlSave, Utf8AndUtf16FilesRewriteTheEncoding) {
  TempFolder dir;
  // The declared encoding does not describe the bytes, which are UTF-8. They are taken over
  // unchanged, and saving replaces the whole declaration with one that names the encoding actually
  // written.
  const std::string source =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!--top-->\r\n<cfg v=\"1\">\r\n  <item>caf\xC3\xA9</item>"
      "\r\n  <list><x a=\"&lt;\"/><y/></list>\r\n  <face>\xF0\x9F\x98\x80</face>\r\n</cfg>\r\n<!--bottom-->\r\n";
  xmltest::WriteAll(dir.File("in.xml"), source);
  XmlDocument d(dir.File("in.xml").c_str(), kXmlLoadPath);
  ASSERT_EQ(d.errorCode, 0);
  ASSERT_EQ(d.Save(dir.File("out8.xml").c_str(), 1, kXmlSaveUtf8, nullptr), 1);
  // Besides the declaration, the indentation changes from two blanks in the source to four, while
  // the comments outside the root keep their places before and after it.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
      "<!--top-->\r\n"
      "<cfg v=\"1\">\r\n"
      "    <item>caf\xC3\xA9</item>\r\n"
      "    <list>\r\n"
      "        <x a=\"&lt;\"/>\r\n"
      "        <y/>\r\n"
      "    </list>\r\n"
      "    <face>\xF0\x9F\x98\x80</face>\r\n"
      "</cfg>\r\n"
      "<!--bottom-->\r\n";
  EXPECT_EQ(xmltest::ReadAll(dir.File("out8.xml")), expected);

  ASSERT_EQ(d.Save(dir.File("out16.xml").c_str(), 1, kXmlSaveUtf16, nullptr), 1);
  // The bytes F0 9F 98 80 are U+1F600. Less 10000 hexadecimal this is F600, which splits into the
  // surrogates D83D and DE00, or 3D D8 00 DE in low-byte-first order. The search below gives the
  // length 4 because one of these bytes is zero.
  std::string wide = xmltest::ReadAll(dir.File("out16.xml"));
  ASSERT_GE(wide.size(), 2u);
  EXPECT_EQ(wide.substr(0, 2), "\xFF\xFE");
  XmlDocument back(dir.File("out16.xml").c_str(), kXmlLoadPath);
  EXPECT_EQ(back.header->text, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\" ?>");
  EXPECT_EQ(back.root->FindChild("item", false)->contents[0]->Text(), "caf\xC3\xA9");
  // A character beyond 16 bits travels as a surrogate pair.
  EXPECT_NE(wide.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
  EXPECT_EQ(back.root->FindChild("face", false)->contents[0]->Text(), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(back.root->IsDifferent(*d.root));

  // Own path, a path that cannot be opened, and modes 1 and 2.
  EXPECT_EQ(d.Save(nullptr, 1, kXmlSaveUtf8, nullptr), 1);
  // A null path writes to the file the document was loaded from, so in.xml now has the normalised
  // form too.
  EXPECT_EQ(xmltest::ReadAll(dir.File("in.xml")), expected);
  EXPECT_EQ(d.Save(dir.File("no/such/dir.xml").c_str(), 1, kXmlSaveUtf8, nullptr), 0);
  EXPECT_EQ(d.Save(dir.File("x.xml").c_str(), 1, kXmlSaveNothing, nullptr), 0);
  // The estimate has to cover the whole printed text with its terminator, otherwise the save into
  // this buffer would return 0.
  std::vector<char> buffer(d.SizeEstimate(), '\0');
  EXPECT_EQ(d.Save(buffer.data(), 1, kXmlSaveToText, nullptr, buffer.size()), 1);
  EXPECT_EQ(std::string(buffer.data()), expected);
  char tiny[16] = {0};
  EXPECT_EQ(d.Save(tiny, 1, kXmlSaveToText, nullptr, sizeof tiny), 0);  // never past the buffer
  // Of the 16 bytes, 15 hold text and the last one the terminator, so the cut text is still a
  // valid string although the call reports failure.
  EXPECT_EQ(std::string(tiny), expected.substr(0, 15));
  XmlDocument textOnly("<?xml version=\"1.0\"?><a/>", kXmlLoadText);
  EXPECT_EQ(textOnly.Save(nullptr, 1, kXmlSaveUtf8, nullptr), 0);  // no path to write to
}

TEST(XmlSave, SaveOnClearWritesTheDocumentToItsPath) {
  TempFolder dir;
  const std::string file = dir.File("auto.xml");
  {
    XmlDocument d(file.c_str(), kXmlLoadPath);  // missing: the default document
    d.saveOnClear = true;
    // An empty section name stands for the root itself, so the value becomes an attribute of
    // "root". It is given plain and stored escaped.
    d.WriteValue("", "k", "v&w");
  }
  EXPECT_EQ(xmltest::ReadAll(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root k=\"v&amp;w\"/>\r\n");
  {
    XmlDocument d(file.c_str(), kXmlLoadPath);
    d.WriteValue("", "k", "changed");
  }  // the flag is clear: nothing is written
  // The file must still hold the value of the first block, since the second document went away
  // with a changed value but without saveOnClear.
  EXPECT_NE(xmltest::ReadAll(file).find("v&amp;w"), std::string::npos);
}

// Converts at most size bytes, returns the number written and adds no terminator. It shows the
// contract of a hook: source and length in, destination and its size out.
int UpperCaseHook(const char* src, int len, int, char* dst, int size, int) {
  int n = len < size ? len : size;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(src[i])));
  return n;
}

TEST(XmlSave, HookConvertsTheTextBothWays) {
  TempFolder dir;
  XmlDocument d("<?xml version=\"1.0\"?><r><a>x</a></r>", kXmlLoadText);
  ASSERT_EQ(d.Save(dir.File("h.xml").c_str(), 1, kXmlSaveUtf8, UpperCaseHook), 1);
  std::string saved = xmltest::ReadAll(dir.File("h.xml"));
  // The hook sees the finished text, so the declaration and the tag names are converted along with
  // the contents.
  EXPECT_EQ(saved.substr(0, 20), "<?XML VERSION=\"1.0\" ");
  XmlDocument back(dir.File("h.xml").c_str(), kXmlLoadPath, UpperCaseHook);
  EXPECT_FALSE(back.HasPath());  // a decoded document forgets its path
  // The file already holds capital letters and the hook leaves those alone, so the element is
  // found as "A".
  EXPECT_NE(back.root->FindChild("A", false), nullptr);
}

TEST(XmlProfile, ReadWriteRemoveOnDocumentsAndFiles) {
  TempFolder dir;
  const std::string file = dir.File("p.xml");
  char out[16];
  // A missing file reads as the default.
  EXPECT_EQ(XmlReadProfileString("net\\udp", "port", "1770", out, sizeof out, file.c_str(), nullptr), 4);
  EXPECT_STREQ(out, "1770");
  // Writing creates what is absent: the file itself, the elements net and udp, and the attribute.
  // The later calls find them and only add to them.
  EXPECT_EQ(XmlWriteProfileString("net\\udp", "port", "5004", file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlWriteProfileString("net\\udp", "host", "a&b", file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlWriteProfileString("", "top", "1", file.c_str(), nullptr), 1);
  EXPECT_EQ(xmltest::ReadAll(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
            "<root top=\"1\">\r\n"
            "    <net>\r\n"
            "        <udp port=\"5004\" host=\"a&amp;b\"/>\r\n"
            "    </net>\r\n"
            "</root>\r\n");
  // The value is returned unescaped: "a&b" has 3 characters although the file holds "a&amp;b".
  EXPECT_EQ(XmlReadProfileString("net\\udp", "host", "", out, sizeof out, file.c_str(), nullptr), 3);
  EXPECT_STREQ(out, "a&b");
  // A value of the output's size is not copied; its length is returned.
  XmlDocument d(file.c_str(), kXmlLoadPath);
  // The value has 16 characters, as many as the buffer has bytes, so there would be no room for
  // the terminator.
  d.WriteValue("net\\udp", "long", "0123456789abcdef");
  std::strcpy(out, "untouched");
  // With a document in the last argument the file name may be null, and the value just written in
  // memory is found without a save.
  EXPECT_EQ(XmlReadProfileString("net\\udp", "long", "def", out, 16, nullptr, &d), 16);
  EXPECT_STREQ(out, "untouched");
  // The member function has no default to fall back on and answers -1, both for an absent
  // attribute and for an absent section.
  EXPECT_EQ(d.ReadValue("net\\udp", "missing", out, sizeof out), -1);
  EXPECT_EQ(d.ReadValue("nope", "port", out, sizeof out), -1);
  // Key without value removes the attribute; neither removes the section.
  EXPECT_EQ(XmlWriteProfileString("net\\udp", "port", nullptr, file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlReadProfileString("net\\udp", "port", "gone", out, sizeof out, file.c_str(), nullptr), 4);
  EXPECT_STREQ(out, "gone");
  EXPECT_EQ(XmlWriteProfileString("net\\udp", nullptr, nullptr, file.c_str(), nullptr), 1);
  std::vector<std::string> names;
  // Removing the section took away udp only, so its parent net remains and now has no children.
  EXPECT_EQ(XmlListChildNames("net", file.c_str(), &names), 0);
  // A file that cannot be written reports the failure.
  EXPECT_EQ(XmlWriteProfileString("s", "k", "v", dir.File("missing/dir/p.xml").c_str(), nullptr), 0);
  // A file whose parse stops at a missing end tag is not overwritten with
  // the part that was read.
  const std::string damaged = "<?xml version=\"1.0\"?>\r\n<root>\r\n  <a k=\"1\"/>\r\n  <b>\r\n</root>\r\n";
  xmltest::WriteAll(dir.File("damaged.xml"), damaged);
  // Both functions load the whole file, change the tree and write it back. After error 2 the tree
  // is incomplete, so they return 0 and the file must keep its exact bytes.
  EXPECT_EQ(XmlWriteProfileString("a", "k", "2", dir.File("damaged.xml").c_str(), nullptr), 0);
  EXPECT_EQ(XmlRenameProfileElement("a", "c", dir.File("damaged.xml").c_str()), 0);
  EXPECT_EQ(xmltest::ReadAll(dir.File("damaged.xml")), damaged);
}

TEST(XmlProfile, TypedValuesListsAndRename) {
  TempFolder dir;
  const std::string file = dir.File("t.xml");
  EXPECT_EQ(XmlWriteProfileFloat("v", "f", 2.5, file.c_str(), nullptr), 1);
  // This is the largest 64-bit unsigned value. It would not survive a detour through a signed
  // integer or a double, so reading it back shows that the digits are handled as unsigned.
  EXPECT_EQ(XmlWriteProfileUInt64("v", "big", 18446744073709551615ull, file.c_str(), nullptr), 1);
  // Lies above 2147483647, so it needs the full unsigned 32-bit range.
  EXPECT_EQ(XmlWriteProfileUInt32("v", "u", 4000000000u, file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlWriteProfileStringUtf16("v", "w", u"\u00e9t\u00e9", file.c_str(), nullptr), 1);
  EXPECT_EQ(XmlWriteProfileStringSystem("v", "s", "plain", file.c_str(), nullptr), 1);
  EXPECT_DOUBLE_EQ(XmlReadProfileFloat("v", "f", 0, file.c_str(), nullptr), 2.5);
  EXPECT_DOUBLE_EQ(XmlReadProfileFloat("v", "nof", 1.25, file.c_str(), nullptr), 1.25);
  EXPECT_EQ(XmlReadProfileUInt64("v", "big", 0, file.c_str(), nullptr), 18446744073709551615ull);
  EXPECT_EQ(XmlReadProfileUInt32("v", "u", 0, file.c_str(), nullptr), 4000000000u);
  EXPECT_EQ(XmlReadProfileUInt32("v", "none", 7, file.c_str(), nullptr), 7u);
  char out[32] = "prepared";
  // The value was given as UTF-16 and is read in code page 1252, where each of the three letters
  // is one byte. In UTF-8 it would take five.
  EXPECT_EQ(XmlReadProfileStringCodePage("v", "w", "x", out, sizeof out, 1252, file.c_str(), nullptr), 3);
  EXPECT_STREQ(out, "\xE9t\xE9");
  std::strcpy(out, "prepared");
  // The result is still the length of the default, 1, although nothing is copied. Here the
  // function differs from XmlReadProfileString, which does copy its default.
  EXPECT_EQ(XmlReadProfileStringCodePage("v", "none", "x", out, sizeof out, 1252, file.c_str(), nullptr), 1);
  EXPECT_STREQ(out, "prepared");  // the default leaves the caller's text
  std::vector<std::pair<std::string, std::string>> attrs;
  EXPECT_EQ(XmlListAttributes("v", file.c_str(), &attrs), 5);
  EXPECT_EQ(attrs[0].first, "f");
  // Floating-point values are written with six decimals, so 2.5 is stored as "2.500000".
  // Attributes are listed in the order they were written.
  EXPECT_EQ(attrs[0].second, "2.500000");
  EXPECT_EQ(XmlRenameProfileElement("v", "values", file.c_str()), 1);
  std::vector<std::string> names;
  EXPECT_EQ(XmlListChildNames("", file.c_str(), &names), 1);
  EXPECT_EQ(names[0], "values");
}

TEST(XmlTree, CopyMergeCompareAndSort) {
  XmlDocument a("<?xml version=\"1.0\"?><r x=\"1\"><b k=\"1\"><c/></b><a/><!--n--></r>", kXmlLoadText);
  XmlDocument copy(a);
  EXPECT_FALSE(copy.IsDifferent(a));
  EXPECT_FALSE(copy.HasPath());
  copy.root->FindChild("b", false)->FindAttribute("k", false)->SetValue("2", 0);
  EXPECT_TRUE(copy.IsDifferent(a));

  XmlDocument other("<?xml version=\"1.0\"?><r x=\"9\" y=\"2\"><b k=\"5\" m=\"3\"><d/></b><z/></r>", kXmlLoadText);
  XmlElement* merged = a.root->Copy(nullptr);
  // The overwrite flag acts on the attributes of the top element only: x changes to 9, while k of
  // the child b keeps its 1. Attributes and children that were absent are added at both levels.
  merged->Merge(*other.root, true);
  EXPECT_EQ(merged->FindAttribute("x", false)->Value(false), "9");  // overwritten at the top
  EXPECT_EQ(merged->FindAttribute("y", false)->Value(false), "2");
  XmlElement* b = merged->FindChild("b", false);
  EXPECT_EQ(b->FindAttribute("k", false)->Value(false), "1");  // children merge without overwrite
  EXPECT_EQ(b->FindAttribute("m", false)->Value(false), "3");
  EXPECT_NE(b->FindChild("d", false), nullptr);
  EXPECT_NE(merged->FindChild("z", false), nullptr);

  merged->AddAttribute("B", "");
  merged->AddAttribute("a", "");
  merged->SortChildren();
  merged->SortAttributes();
  std::string order;
  for (XmlElement* c : merged->children.Items()) order += c->Name(false);
  EXPECT_EQ(order, "abz");
  order.clear();
  for (XmlAttribute* at : merged->attributes.Items()) order += at->Name(false);
  // Sorting ignores case, since by byte value the capital B would come before a.
  EXPECT_EQ(order, "aBxy");
  // A copy made with a null parent belongs to the caller.
  delete merged;

  // Compacting shrinks the arrays, and with them the size estimate.
  size_t before = a.SizeEstimate();
  a.Compact();
  EXPECT_LT(a.SizeEstimate(), before);
  // After compacting, the capacity equals the two children, while an empty list still keeps room
  // for one entry, as the next check shows.
  EXPECT_EQ(a.root->children.Capacity(), 2);
  EXPECT_EQ(a.root->contents.Capacity(), 1);
  EXPECT_TRUE(a.IsConsistent());
  EXPECT_FALSE(XmlDocument().IsConsistent());
}

TEST(XmlTree, QueryAndWildcards) {
  XmlDocument d(
      "<?xml version=\"1.0\"?><people><p name=\"Ann\" age=\"17\"/><p name=\"Bob\" age=\"18\"/>"
      "<g><p name=\"Cid\" age=\"40\">note</p><p name=\"Dan\" age=\"old\"/><p name=\"Eve\"/></g></people>",
      kXmlLoadText);
  std::vector<XmlElement*> found;
  // Ann is 17, Dan's age is not a number and Eve has none, so the comparison holds for Bob and Cid
  // alone.
  EXPECT_EQ(d.root->Query("age >= 18", &found, -1), 2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->FindAttribute("name", false)->Value(false), "Bob");
  EXPECT_EQ(found[1]->FindAttribute("name", false)->Value(false), "Cid");
  // A depth of 1 stays with the direct children, which leaves out Cid inside g. A depth of -1 in
  // the other calls goes all the way down.
  EXPECT_EQ(d.root->Query("age >= 18", nullptr, 1), 1);  // children only
  // Both conditions have to hold: "?" stands for the element's name, which five elements satisfy,
  // and Bob is then excluded because his name fits "?o?".
  EXPECT_EQ(d.root->Query("? == \"p\" name != \"?o?\"", nullptr, -1), 4);
  // "~0" stands for the first content, which only Cid's "note" provides. In the next query "!"
  // stands for the path, which the three p elements inside g share.
  EXPECT_EQ(d.root->Query("~0 == \"no*\"", nullptr, -1), 1);
  EXPECT_EQ(d.root->Query("! == \"g\\p\"", nullptr, -1), 3);
  EXPECT_EQ(d.root->Query("? == \"*\"", nullptr, -1), 6);  // descendants, each child's before it
  EXPECT_EQ(d.root->Query("", nullptr, -1), 6);

  struct {
    const char *pattern, *text;
    bool caseSensitive, match;
  } cases[] = {{"*", "", false, true},          {"*", "anything", false, true}, {"a?c", "abc", false, true},
               {"a?c", "ac", false, false},     {"A*C", "abbbc", false, true},  {"A*C", "abbbc", true, false},
               {"*.xml", "x.xml.bak", false, false}, {"*b*", "abc", false, true}, {"", "", false, true}};
  // A pattern has to cover the whole text, so "*.xml" rejects "x.xml.bak", and "?" takes exactly
  // one character, so "a?c" rejects "ac".
  for (const auto& c : cases)
    EXPECT_EQ(XmlWildcardMatch(c.pattern, c.text, c.caseSensitive), c.match) << c.pattern << " " << c.text;
}

TEST(XmlTree, SwapOutAndInThroughTemporaryFiles) {
  TempFolder dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Swap files are created in the current directory, so the test moves into its temporary folder
  // and goes back at the end, before that folder is removed.
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  {
    XmlDocument d("<?xml version=\"1.0\"?><r><a/><b/><c><x v=\"a&amp;b\">t &lt; u</x><y/></c></r>", kXmlLoadText);
    XmlDocument original(d);
    XmlElement* c = d.root->Child(2);
    // The file name is the position chain of the child, here child 0 of child 2, so it depends on
    // where the elements stand at that moment.
    EXPECT_EQ(c->SwapFileName(0), "2-0.xmltmp");
    EXPECT_EQ(d.root->SwapFileName(1), "1.xmltmp");
    EXPECT_EQ(c->SwapOut(0), 1);
    // The slot stays in the list and holds null while the child is out, so code that goes through
    // the children directly has to expect a null pointer.
    EXPECT_EQ(c->children[0], nullptr);
    EXPECT_TRUE(xmltest::Exists(dir.File("2-0.xmltmp")));
    EXPECT_EQ(c->SwapOut(1), 1);
    EXPECT_EQ(c->SwapIn(1), 1);
    // Printing swaps back in; the tree is unchanged, escaped texts included.
    std::string text = d.ToText(true);
    EXPECT_FALSE(xmltest::Exists(dir.File("2-0.xmltmp")));
    EXPECT_FALSE(d.IsDifferent(original));
    EXPECT_NE(text.find("<x v=\"a&amp;b\">t &lt; u</x>"), std::string::npos);
    // A swapped-out child removed or freed with its parent leaves no file.
    EXPECT_EQ(d.root->SwapOut(0), 1);
    EXPECT_TRUE(d.root->RemoveChild(0));
    EXPECT_FALSE(xmltest::Exists(dir.File("0.xmltmp")));
    // After the removal b is the first child and takes over the name "0.xmltmp". It is left
    // swapped out on purpose, so that the check after the block shows the destructor deleting the
    // file.
    EXPECT_EQ(d.root->SwapOut(0), 1);
  }
  EXPECT_FALSE(xmltest::Exists(dir.File("0.xmltmp")));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(XmlTree, InsertMoveDetachAndBorrowedChildren) {
  XmlDocument d("<?xml version=\"1.0\"?><r><a/><b/><c/></r>", kXmlLoadText);
  XmlElement* r = d.root;
  auto order = [r] {
    std::string s;
    for (XmlElement* c : r->children.Items()) s += c->Name(false);
    return s;
  };
  r->InsertChild(1, new XmlElement(nullptr, "n", 1));
  EXPECT_EQ(order(), "anbc");
  // An index beyond the end appends instead of failing.
  r->InsertChild(99, new XmlElement(nullptr, "z", 1));
  EXPECT_EQ(order(), "anbcz");
  // The target index counts after the child has been taken out: without a the list is n, b, c, z,
  // and index 3 puts a before z.
  EXPECT_TRUE(r->MoveChild(0, 3));
  EXPECT_EQ(order(), "nbcaz");
  // Detaching hands the element over to the caller, who has to delete it, unlike RemoveChild,
  // which frees a child the tree owns.
  XmlElement* detached = r->DetachChild(0);
  EXPECT_EQ(detached->Parent(), nullptr);
  delete detached;
  // Lives on the stack, so a tree that freed it as one of its own children would corrupt memory.
  XmlElement shared(nullptr, "shared", 1);
  r->InsertBorrowedChild(0, &shared);
  EXPECT_EQ(order(), "sharedbcaz");
  EXPECT_EQ(r->ReleaseBorrowedChildren(), 1);
  EXPECT_EQ(order(), "bcaz");
  r->InsertBorrowedChild(0, &shared);
  EXPECT_TRUE(r->RemoveChild(0));  // not freed: it is borrowed
  EXPECT_EQ(shared.Name(false), "shared");
  r->InsertBorrowedChild(0, &shared);  // left in place: the tree must not free it
  r->AddAttribute("k", "v");
  r->AddComment("c");
  r->AddContent("t");
  r->AddCData("d");
  EXPECT_TRUE(r->RemoveAttribute(0) && r->RemoveComment(0) && r->RemoveContent(0) && r->RemoveCData(0));
  // The list is empty by now, and an index out of range is answered with false.
  EXPECT_FALSE(r->RemoveAttribute(0));
  d.header->AddComment("h", 0);
  EXPECT_TRUE(d.header->RemoveComment(0));
  XmlDocument moved;
  moved = d;  // a deep copy owns its own copy of the borrowed child
  // shared is declared after d and is therefore destroyed first, so d must let go of it before the
  // test ends. The copy in moved is not affected and still counts five children.
  d.root->ReleaseBorrowedChildren();
  EXPECT_EQ(moved.root->ChildCount(), 5);
  EXPECT_EQ(XmlGetVersion().major, 57);
  EXPECT_EQ(XmlGetVersion().minor, 1);
  EXPECT_STREQ(XmlGetVersion().date, "12-11-2007");
  EXPECT_EQ(XmlPower(3, 0), 1);
  EXPECT_EQ(XmlPower(3, 4), 81);
  EXPECT_EQ(XmlPower(-2, 3), -8);
  EXPECT_EQ(XmlPower(2, 64), 0);  // wraps, never overflows (the sanitizer build stops on that)
  EXPECT_EQ(XmlCopyToClipboard(d.root), 0);
  EXPECT_EQ(XmlReadFromClipboard(), nullptr);

  // The document's root is read, detached (an empty "root" takes its place)
  // and put back.
  XmlDocument e("<?xml version=\"1.0\"?><top><a/></top>", kXmlLoadText);
  ASSERT_NE(e.GetRoot(), nullptr);
  EXPECT_EQ(e.GetRoot()->Name(false), "top");
  // DetachRoot passes ownership to the caller, and SetRoot takes it back. The pointer is released
  // there so that it is not freed twice.
  std::unique_ptr<XmlElement> top(e.DetachRoot());
  EXPECT_EQ(top->ChildCount(), 1);
  ASSERT_NE(e.GetRoot(), nullptr);
  EXPECT_EQ(e.GetRoot()->Name(false), "root");
  EXPECT_EQ(e.GetRoot()->ChildCount(), 0);
  e.SetRoot(top.release());
  EXPECT_EQ(e.GetRoot()->Name(false), "top");
}

}  // namespace
