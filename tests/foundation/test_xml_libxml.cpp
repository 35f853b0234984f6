// Differential check of the parser against libxml2 on a handful of
// real-world documents: element names, attributes and the text between tags.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/xml_document.h"
#include "xml_test_util.h"

namespace {

// The inputs cover decimal and hexadecimal references, the five predefined entities, CDATA,
// comments, namespace prefixes, empty values and raw UTF-8 bytes. A literal is split after \xBC
// where the next letter is b, since b would otherwise be read as another hex digit of the escape.
const char* const kDocuments[] = {
    // A news feed.
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "  <channel>\n"
    "    <title>Caf&#233; &amp; Kultur &#x2014; Nachrichten</title>\n"
    "    <link>https://example.org/feed?lang=de&amp;page=2</link>\n"
    "    <description><![CDATA[Alles \xC3\xBC" "ber <b>Kaffee</b> & mehr]]></description>\n"
    "    <!-- items follow -->\n"
    "    <item>\n"
    "      <title>&quot;Espresso&quot; &lt;doppio&gt; im Test</title>\n"
    "      <dc:creator>J. M\xC3\xBCller</dc:creator>\n"
    "      <pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>\n"
    "      <enclosure url=\"https://example.org/a.mp3\" length=\"12345\" type=\"audio/mpeg\"/>\n"
    "    </item>\n"
    "  </channel>\n"
    "</rss>\n",
    // A vector drawing.
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\" viewBox=\"0 0 120 80\">\n"
    "  <title>Logo &apos;A&apos;</title>\n"
    "  <g id=\"layer1\" transform=\"translate(10,10)\">\n"
    "    <rect x=\"0\" y=\"0\" width=\"100\" height=\"60\" style=\"fill:#ff0000;stroke:none\"/>\n"
    "    <text x=\"50\" y=\"35\" font-family=\"Sans\">A &amp; B &gt; C</text>\n"
    "    <path d=\"M 0,0 L 10,10 Z\"/>\n"
    "  </g>\n"
    "</svg>\n",
    // A build description.
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
    "  <modelVersion>4.0.0</modelVersion>\n"
    "  <groupId>org.example</groupId>\n"
    "  <artifactId>demo-app</artifactId>\n"
    "  <version>1.2.3-SNAPSHOT</version>\n"
    "  <properties>\n"
    "    <java.version>17</java.version>\n"
    "    <!-- keep in step with the parent -->\n"
    "    <encoding>UTF-8</encoding>\n"
    "  </properties>\n"
    "  <dependencies>\n"
    "    <dependency><groupId>junit</groupId><artifactId>junit</artifactId><scope>test</scope></dependency>\n"
    "  </dependencies>\n"
    "</project>\n",
    // An application configuration.
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<configuration>\n"
    "  <appSettings>\n"
    "    <add key=\"ConnectionString\" value=\"Server=db;User=sa;Password=p&amp;ss&lt;1&gt;\"/>\n"
    "    <add key=\"Greeting\" value=\"&#72;ello &#x57;orld\"/>\n"
    "    <add key=\"Empty\" value=\"\"/>\n"
    "  </appSettings>\n"
    "  <system.web>\n"
    "    <compilation debug=\"true\" targetFramework=\"4.8\"/>\n"
    "  </system.web>\n"
    "</configuration>\n",
    // A GPS track.
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"Tracker\">\n"
    "  <metadata><name>Morning ride \xE2\x80\x93 Z\xC3\xBCrich</name><time>2026-12-14T07:00:00Z</time></metadata>\n"
    "  <trk><name>Ride</name><trkseg>\n"
    "    <trkpt lat=\"47.3769\" lon=\"8.5417\"><ele>408.0</ele></trkpt>\n"
    "    <trkpt lat=\"47.3771\" lon=\"8.5420\"><ele>409.5</ele><!-- pause --></trkpt>\n"
    "  </trkseg></trk>\n"
    "</gpx>\n",
    // A settings file as the decoder writes it.
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n"
    "    <settings LOG=\"2\" MulticastIP=\"239.1.2.3\" channel_arguments_1=\"/ip /p 1770\" "
    "Url=\"http://h/x?a=1&amp;b=&quot;2&quot;\" Note=\"it&apos;s &lt;ok&gt;\"/>\r\n</root>\r\n",
};

// The common form into which both parsers' trees are converted before they are compared. Texts,
// CDATA sections and children are kept in separate lists, so their order within a list is compared
// but not how the lists interleave.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> texts;  // trimmed, non-empty, in order
  std::vector<std::string> cdata;
  std::vector<Node> children;
};

// Cuts blanks at both ends only: for two blanks, "a b" and one blank, b is 2 and e is 4, and the
// three characters from 2 are returned. A text of blanks alone gives the empty string, which the
// caller drops.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// libxml2 keeps the prefix apart from the local name, so the two are joined again to get
// "dc:creator" as it stands in the file. An element in a default namespace has no prefix and keeps
// its plain name.
std::string QualifiedName(xmlNode* n) {
  std::string name = reinterpret_cast<const char*>(n->name);
  if (n->ns && n->ns->prefix) name = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + name;
  return name;
}

// Converts an element and, by recursion, everything below it. Comments and processing instructions
// are not recorded, but like any node that is not text they end the current run of text.
Node FromLibxml(xmlNode* n) {
  Node out;
  out.name = QualifiedName(n);
  // Namespace declarations first, as libxml2 keeps them apart.
  for (xmlNs* ns = n->nsDef; ns; ns = ns->next) {
    // Rebuilds the attribute name as written: "xmlns:dc" for a prefixed declaration and plain
    // "xmlns" for a default one.
    std::string name = ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns";
    out.attributes.emplace_back(name, reinterpret_cast<const char*>(ns->href));
  }
  for (xmlAttr* a = n->properties; a; a = a->next) {
    // The last argument asks for entities to be replaced by their text. The result is a separate
    // allocation that has to go back through xmlFree, and it can be null for an empty value such
    // as the "Empty" key, hence the fallback to "".
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    // The cast works because xmlAttr and xmlNode begin with the same fields, up to and including
    // ns, and QualifiedName reads just name and ns.
    out.attributes.emplace_back(QualifiedName(reinterpret_cast<xmlNode*>(a)), v ? reinterpret_cast<char*>(v) : "");
    xmlFree(v);
  }
  // Neighbouring text nodes are collected here and trimmed as one, so the comparison does not
  // depend on how many pieces libxml2 makes of a text. A run of blanks alone, such as the
  // indentation between tags, leaves no entry.
  std::string run;
  auto flush = [&] {
    std::string t = Trim(run);
    if (!t.empty()) out.texts.push_back(t);
    run.clear();
  };
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE) {
      run += reinterpret_cast<const char*>(c->content);
      continue;
    }
    // The run has to end before this node is handled, otherwise the text on both sides of a child
    // or comment would merge into one entry.
    flush();
    if (c->type == XML_ELEMENT_NODE) out.children.push_back(FromLibxml(c));
    if (c->type == XML_CDATA_SECTION_NODE) out.cdata.push_back(reinterpret_cast<const char*>(c->content));
  }
  flush();
  return out;
}

// Brings our tree into the same form. Names and values are asked for unescaped, and contents are
// unescaped here because they are stored as written. CDATA is taken as it is, since "&" has no
// special meaning inside it.
Node FromOurs(const XmlElement* e) {
  Node out;
  out.name = e->Name(false);
  for (XmlAttribute* a : e->attributes.Items())
    out.attributes.emplace_back(a->Name(false), a->Value(false));
  for (XmlTextNode* t : e->contents.Items()) out.texts.push_back(XmlUnescape(t->Text()));
  for (XmlTextNode* t : e->cdata.Items()) out.cdata.push_back(t->Text());
  for (XmlElement* c : e->children.Items()) out.children.push_back(FromOurs(c));
  return out;
}

// Compares one element and then its children, extending the path at each level so that a failure
// names the element, as in "doc0.xml/rss/channel".
void ExpectSame(const Node& ours, const Node& ref, const std::string& where) {
  std::string here = where + "/" + ref.name;
  EXPECT_EQ(ours.name, ref.name) << here;
  // libxml2 lists namespace declarations apart: compare as sets.
  auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(ours.attributes), sorted(ref.attributes)) << here;
  EXPECT_EQ(ours.texts, ref.texts) << here;
  EXPECT_EQ(ours.cdata, ref.cdata) << here;
  // This has to be an ASSERT: it leaves the call before the loop could index past the shorter
  // list. It ends just this level, and the caller goes on with the next sibling.
  ASSERT_EQ(ours.children.size(), ref.children.size()) << here;
  for (size_t i = 0; i < ref.children.size(); ++i) ExpectSame(ours.children[i], ref.children[i], here);
}

TEST(XmlDifferential, AgreesWithLibxml2OnRealWorldDocuments) {
  xmltest::TempFolder dir;
  int index = 0;
  for (const char* text : kDocuments) {
    std::string file = dir.File("doc" + std::to_string(index++) + ".xml");
    xmltest::WriteAll(file, text);
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network, so the URLs in the
    // documents stay plain text.
    xmlDoc* ref = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(ref, nullptr) << file;
    XmlDocument ours(file.c_str(), kXmlLoadPath);
    ASSERT_EQ(ours.errorCode, 0) << file;
    ExpectSame(FromOurs(ours.root), FromLibxml(xmlDocGetRootElement(ref)), file);

    // What we write back parses in libxml2 to the same tree.
    std::string saved = file + ".out";
    ASSERT_EQ(ours.Save(saved.c_str(), 1, kXmlSaveUtf8, nullptr), 1);
    xmlDoc* again = xmlReadFile(saved.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(again, nullptr) << saved;
    // Both sides are read by libxml2 here, so a difference can only come from what Save wrote. New
    // line breaks and indentation do not count, because the texts are trimmed.
    ExpectSame(FromLibxml(xmlDocGetRootElement(again)), FromLibxml(xmlDocGetRootElement(ref)), saved);
    xmlFreeDoc(again);
    xmlFreeDoc(ref);
  }
}

}  // namespace
