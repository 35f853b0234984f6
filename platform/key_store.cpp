/*
 * Keeps a tree of named nodes in memory and turns it into text and back. Paths go through
 * SplitPath; Find then walks down from the root without changing anything, while Make adds each
 * node it misses, and the public calls rest on these two. ToText and Load are a pair, so a change
 * to the quoting or the header lines of one must be matched in the other. The file is read once,
 * in the constructor that takes a path, and changes reach it only when Save hands the whole text
 * to ReplaceFile.
 */
#include "platform/key_store.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/profile.h"

namespace platform {

// A node owns its children through unique_ptr, so erasing one frees its whole subtree, and a
// node's address stays good while the vector around it grows. The root has an empty name.
struct KeyStore::Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<Node>> children;

  // Make asks here before it adds a node, so no two siblings have names that differ only in case.
  Node* Child(const std::string& n) const {
    for (const auto& c : children)
      if (::strcasecmp(c->name.c_str(), n.c_str()) == 0) return c.get();
    return nullptr;
  }
  // The result points into the values vector: adding or erasing a value of this node can leave it
  // dangling.
  std::pair<std::string, std::string>* Value(const std::string& n) {
    for (auto& v : values)
      if (::strcasecmp(v.first.c_str(), n.c_str()) == 0) return &v;
    return nullptr;
  }
};

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The path's names, empty ones skipped; false when a name cannot be a key
// name.
bool SplitPath(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  // ToText writes paths unescaped, so a line break in a name would split its header line.
  if (HasControl(path)) return false;
  size_t start = 0;
  // With "A\B" the pieces end at 1 and 3, and start becomes 4, past the size of 3, which ends the
  // loop. An empty path gives no names and still succeeds; Find and Make then return the root.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// A tab becomes \x09 and a line feed \x0A, so an entry stays on one line, as Load needs.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at line[*pos]; false when it is not one.
bool Unquote(const std::string& line, size_t* pos, std::string* out) {
  // The caller's position moves only on success, to just after the closing quote; after a failure
  // *out may hold part of the text.
  size_t p = *pos;
  if (p >= line.size() || line[p] != '"') return false;
  out->clear();
  for (++p; p < line.size(); ++p) {
    const char c = line[p];
    if (c == '"') {
      *pos = p + 1;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++p >= line.size()) return false;
    if (line[p] == 'x') {
      // Both digits must lie within the line before they are read.
      if (p + 2 >= line.size()) return false;
      const int hi = HexDigit(line[p + 1]), lo = HexDigit(line[p + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      p += 2;
    } else {
      *out += line[p];
    }
  }
  // The line ended before a closing quote.
  return false;
}

}  // namespace

std::string KeyPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& p : parts) path += (path.empty() ? "" : "\\") + p;
  return path;
}

KeyStore::KeyStore() : root_(std::make_unique<Node>()) {}

KeyStore::KeyStore(std::string path) : path_(std::move(path)), root_(std::make_unique<Node>()) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  Load(text.str());
}

KeyStore::~KeyStore() = default;

// Returns null for a refused path as well as for a missing key, so callers cannot tell the two
// apart.
KeyStore::Node* KeyStore::Find(const std::string& path) const {
  std::vector<std::string> names;
  if (!SplitPath(path, &names)) return nullptr;
  Node* n = root_.get();
  for (const std::string& name : names)
    if (!(n = n->Child(name))) return nullptr;
  return n;
}

KeyStore::Node* KeyStore::Make(const std::string& path) {
  std::vector<std::string> names;
  // The whole path is checked before the first node is added, so a refused one leaves the tree as
  // it was.
  if (!SplitPath(path, &names)) return nullptr;
  Node* n = root_.get();
  for (const std::string& name : names) {
    Node* c = n->Child(name);
    if (!c) {
      n->children.push_back(std::make_unique<Node>());
      c = n->children.back().get();
      c->name = name;
    }
    n = c;
  }
  return n;
}

bool KeyStore::CreateKey(const std::string& path) { return Make(path) != nullptr; }

bool KeyStore::KeyExists(const std::string& path) const { return Find(path) != nullptr; }

bool KeyStore::DeleteKey(const std::string& path) {
  std::vector<std::string> names;
  // The root has no name to remove, so an empty path is refused.
  if (!SplitPath(path, &names) || names.empty()) return false;
  const std::string last = names.back();
  names.pop_back();
  // For "A" no names are left, the joined path is empty and Find gives the root as parent.
  Node* parent = Find(KeyPath(names));
  if (!parent) return false;
  auto& kids = parent->children;
  for (auto it = kids.begin(); it != kids.end(); ++it) {
    if (::strcasecmp((*it)->name.c_str(), last.c_str()) == 0) {
      // The erase invalidates the iterator, so the loop must not go on after it.
      kids.erase(it);
      return true;
    }
  }
  return false;
}

bool KeyStore::SetValue(const std::string& path, const std::string& name, const std::string& value) {
  // A missing key is made here even before the value is looked up; an existing value keeps its
  // place and the spelling of its name.
  Node* n = Make(path);
  if (!n) return false;
  if (auto* v = n->Value(name))
    v->second = value;
  else
    n->values.emplace_back(name, value);
  return true;
}

bool KeyStore::GetValue(const std::string& path, const std::string& name, std::string* value) const {
  Node* n = Find(path);
  auto* v = n ? n->Value(name) : nullptr;
  if (!v) return false;
  *value = v->second;
  return true;
}

bool KeyStore::DeleteValue(const std::string& path, const std::string& name) {
  Node* n = Find(path);
  auto* v = n ? n->Value(name) : nullptr;
  if (!v) return false;
  // The pointer minus the start of the vector's storage is the index of the value, which gives the
  // iterator erase needs.
  n->values.erase(n->values.begin() + (v - n->values.data()));
  return true;
}

std::vector<std::string> KeyStore::SubKeys(const std::string& path) const {
  std::vector<std::string> names;
  if (Node* n = Find(path))
    for (const auto& c : n->children) names.push_back(c->name);
  return names;
}

std::vector<std::pair<std::string, std::string>> KeyStore::Values(const std::string& path) const {
  Node* n = Find(path);
  return n ? n->values : std::vector<std::pair<std::string, std::string>>();
}

std::string KeyStore::ToText() const {
  std::string text;
  // Depth first, each key before its subkeys; a key without values is
  // written too, so empty keys stay.
  struct Walk {
    // Nodes do not know their parents, so the path is built on the way down: B below A is written
    // as "[A\B]". The root's empty path gets no header here.
    static void Key(const Node& n, const std::string& path, std::string* text) {
      if (!path.empty()) {
        *text += "[" + path + "]\n";
        for (const auto& v : n.values) *text += Quote(v.first) + "=" + Quote(v.second) + "\n";
      }
      for (const auto& c : n.children) Key(*c, path.empty() ? c->name : path + "\\" + c->name, text);
    }
  };
  // Values of the root itself come first, under "[]".
  if (!root_->values.empty()) {
    // Load passes the empty text between the brackets to Make, which returns the root, so these
    // values come back to it.
    text += "[]\n";
    for (const auto& v : root_->values) text += Quote(v.first) + "=" + Quote(v.second) + "\n";
  }
  Walk::Key(*root_, "", &text);
  return text;
}

bool KeyStore::Save() const {
  if (path_.empty()) return true;
  return ReplaceFile(path_, ToText());
}

void KeyStore::Load(const std::string& text) {
  // Null until the first header, and again after a header Make refuses, so that entries below a
  // refused key are skipped and do not land in the key before it.
  Node* key = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Entries begin with a quote and cannot be taken for headers. Only the outer brackets are cut
    // off, so a name may itself contain "]".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      key = Make(line.substr(1, line.size() - 2));
      continue;
    }
    std::string name, value;
    size_t pos = 0;
    // Unquote has left pos just after the name, where the equals sign must stand with no blanks
    // around it.
    if (!key || !Unquote(line, &pos, &name) || pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    if (!Unquote(line, &pos, &value) || pos != line.size()) continue;
    // When a name is repeated under a key, the last value wins but keeps the first one's place.
    if (auto* v = key->Value(name))
      v->second = value;
    else
      key->values.emplace_back(name, value);
  }
}

}  // namespace platform
