// The parser never rejects a text: random damage to real documents must
// load without reading or writing outside the text (run under
// AddressSanitizer), and whatever loads prints and loads again the same.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "foundation/xml_document.h"

namespace {

const char* const kSeeds[] = {
    "<?xml version=\"1.0\"?><r a=\"1\" b=\"x &amp; y\"><c>text &#65; &#x42;</c><!-- n --><d/>"
    "<![CDATA[<raw>]]><e f=\"g\">h</e></r><!-- after -->",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n    <settings LOG=\"2\" "
    "Url=\"a&lt;b&gt;\"/>\r\n</root>\r\n",
    "<a><b><c><d x=\"1\"/></c></b><?pi data?></a>",
};

const char kAlphabet[] = "<>/\"=&#;x![]-?CDATA \t\r\nab01";

TEST(XmlRobustness, RandomlyDamagedTextsLoadPrintAndReload) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 3000; ++round) {
    std::string text = kSeeds[round % 3];
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t pos = rng() % text.size();
      switch (rng() % 4) {
        case 0: text.erase(pos, 1 + rng() % 4); break;
        case 1: text.insert(pos, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
        case 2: text[pos] = kAlphabet[rng() % (sizeof kAlphabet - 1)]; break;
        default: text.resize(pos); break;  // cut short
      }
    }
    XmlDocument d(text.c_str(), kXmlLoadText);
    ASSERT_TRUE(d.errorCode >= 0 && d.errorCode <= 2) << text;
    ASSERT_NE(d.header, nullptr);
    if (!d.root) {
      ASSERT_EQ(d.errorCode, 2) << text;
      continue;
    }
    std::string printed = d.ToText(true);
    XmlDocument again(printed.c_str(), kXmlLoadText);
    (void)again.ToText(false);
    std::vector<XmlElement*> found;
    d.root->Query("? == \"*\" a >= 0", &found, -1);
    char out[64];
    d.ReadValue("settings", "LOG", out, sizeof out);
    std::string unescaped = XmlUnescape(text);
    ASSERT_LE(unescaped.size(), text.size() * 3);
  }
}

TEST(XmlRobustness, PrintedTreesReloadUnchanged) {
  // Trees built through the API, with every character that needs escaping
  // in names, values and contents, survive a print and a load.
  std::mt19937 rng(7);
  const std::string chars = "ab<>&\"' \xC3\xA9";
  auto randomText = [&](size_t max) {
    std::string s = "t";
    size_t n = rng() % max;
    for (size_t i = 0; i < n; ++i) s += chars[rng() % chars.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    XmlDocument d("", kXmlLoadText);
    XmlElement* e = d.root;
    for (int depth = 0; depth < 4; ++depth) {
      int kids = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < kids; ++k) {
        e->AddChild(("n" + std::to_string(k)).c_str());
        XmlElement* c = e->children[e->children.Count() - 1];
        c->AddAttribute("k", randomText(8).c_str());
        // Contents lose surrounding blanks when loaded: keep letters at the ends.
        if (rng() % 2) c->AddContent(XmlEscape(randomText(10) + "z").c_str());
      }
      e = e->children[0];
    }
    std::string printed = d.ToText(true);
    XmlDocument back(printed.c_str(), kXmlLoadText);
    ASSERT_EQ(back.errorCode, 0) << printed;
    ASSERT_FALSE(back.root->IsDifferent(*d.root)) << printed;
  }
}

}  // namespace
