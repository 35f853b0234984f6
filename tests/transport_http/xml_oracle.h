// XML read back with libxml2 (an independent parser): the elements of a
// document in order, each with its attributes in the order written and the
// values unescaped.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

namespace xmloracle {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;

  std::string Attr(const std::string& key) const {
    for (const auto& [k, v] : attributes)
      if (k == key) return v;
    return "<missing>";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& a : attributes) out.push_back(a.first);
    return out;
  }
};

struct Document {
  bool ok = false;
  std::vector<Element> elements;  // document order, the root first

  const Element* Find(const std::string& name) const {
    for (const Element& e : elements)
      if (e.name == name) return &e;
    return nullptr;
  }
};

inline void Walk(xmlNode* n, Document* d) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    Element e;
    e.name = reinterpret_cast<const char*>(n->name);
    for (xmlAttr* a = n->properties; a; a = a->next) {
      xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
      e.attributes.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<const char*>(v) : "");
      xmlFree(v);
    }
    d->elements.push_back(std::move(e));
    Walk(n->children, d);
  }
}

inline Document Parse(const std::string& text) {
  Document d;
  xmlDoc* doc = xmlReadMemory(text.data(), int(text.size()), "message.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return d;
  Walk(xmlDocGetRootElement(doc), &d);
  xmlFreeDoc(doc);
  d.ok = true;
  return d;
}

// A deciphered message without the zero bytes that pad it to whole blocks.
inline std::string WithoutPadding(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace xmloracle
