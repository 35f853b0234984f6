// Tree operations of the XML library: copies, merging, comparison, sorting,
// queries, wildcard matching, removal and moves, swapping subtrees out to
// temporary files, size estimates and the consistency check.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/xml_document.h"
#include "platform/clipboard.h"

namespace {

bool FileExists(const std::string& name) {
  // Anything with that name counts, a directory as well as a file.
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

int DefaultElementCompare(const XmlElement* a, const XmlElement* b) {
  return strcasecmp(a->Name(false).c_str(), b->Name(false).c_str());
}
int DefaultAttributeCompare(const XmlAttribute* a, const XmlAttribute* b) {
  return strcasecmp(a->Name(false).c_str(), b->Name(false).c_str());
}

// Texts are compared in order and with case; the positions of the nodes among the children play no
// part.
bool SameTexts(const XmlArray<XmlTextNode>& a, const XmlArray<XmlTextNode>& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a[i]->Text() != b[i]->Text()) return false;
  return true;
}

size_t TextEstimate(const XmlArray<XmlTextNode>& nodes) {
  size_t n = 0;
  for (XmlTextNode* t : nodes.Items()) n += t->Text().size() + 12;
  return n;
}

// A depth of 1 takes only the children, 2 their children as well, and a negative depth has no
// limit. For a child a that contains b, followed by c, the order is b, a, c. Empty slots are
// passed over.
void Collect(XmlElement* e, int depth, std::vector<XmlElement*>* out) {
  if (depth == 0) return;
  for (XmlElement* c : e->children.Items()) {
    if (!c) continue;
    Collect(c, depth < 0 ? -1 : depth - 1, out);  // a child's descendants come before it
    out->push_back(c);
  }
}

// atoi gives 0 both for "0" and for text that is no number, so a 0 counts only when the text
// starts with that digit. "12ab" and "0" are numbers; "abc" and an empty text are not.
bool IsNumber(const std::string& s) { return !(std::atoi(s.c_str()) == 0 && (s.empty() || s[0] != '0')); }

}  // namespace

// ------------------------------------------------------------- copies

XmlElement* XmlElement::Copy(XmlElement* newParent) const {
  // Swapping in fills empty child slots, hence the cast; without it the copy would lack the
  // children that are out in files.
  const_cast<XmlElement*>(this)->SwapInAll();
  // The new parent is only noted in the copy. Putting the copy among that parent's children, or
  // deleting it, is up to the caller.
  XmlElement* e = new XmlElement(newParent, name.c_str(), 1);
  e->mode = mode;
  e->format = format;
  for (XmlAttribute* a : attributes.Items()) e->attributes.Append(a->Copy(e));
  for (XmlTextNode* t : comments.Items()) e->comments.Append(t->Copy(e));
  for (XmlTextNode* t : contents.Items()) e->contents.Append(t->Copy(e));
  for (XmlTextNode* t : cdata.Items()) e->cdata.Append(t->Copy(e));
  for (XmlElement* c : children.Items())
    if (c) e->children.Append(c->Copy(e));
  return e;
}

void XmlElement::Merge(const XmlElement& other, bool overwrite) {
  for (XmlAttribute* a : other.attributes.Items()) {
    std::string n = a->Name(false);
    int i = IndexOfAttribute(n.c_str());
    if (i < 0)
      attributes.Append(a->Copy(this));
    else if (overwrite)
      attributes[i]->SetValue(a->Value(false).c_str(), 0);
  }
  // A child without a counterpart here is copied whole, otherwise the two are merged. Copies are
  // found by the next lookup, so a second child of the same name in the other element is merged
  // into the copy of the first. Comments, contents and CDATA sections come over only as part of a
  // whole copy.
  for (XmlElement* c : other.children.Items()) {
    if (!c) continue;
    int i = IndexOfChild(c->Name(false).c_str());
    if (i >= 0)
      children[i]->Merge(*c, false);
    else
      children.Append(c->Copy(this));
  }
}

bool XmlElement::IsDifferent(const XmlElement& other) const {
  // Stored forms are compared, with case and in order, so the same attributes in another order
  // count as a difference.
  if (name != other.name || attributes.Count() != other.attributes.Count()) return true;
  for (int i = 0; i < attributes.Count(); ++i)
    if (attributes[i]->name != other.attributes[i]->name || attributes[i]->value != other.attributes[i]->value)
      return true;
  if (!SameTexts(comments, other.comments) || !SameTexts(contents, other.contents) ||
      !SameTexts(cdata, other.cdata))
    return true;
  if (children.Count() != other.children.Count()) return true;
  for (int i = 0; i < children.Count(); ++i)
    if (children[i] && other.children[i] && children[i]->IsDifferent(*other.children[i])) return true;
  return false;
}

bool XmlHeader::IsDifferent(const XmlHeader& other) const {
  return text != other.text || !SameTexts(comments, other.comments);
}

bool XmlDocument::IsDifferent(const XmlDocument& other) const {
  // Differs when just one of the two documents has a header, or just one has a root; after this
  // line each pair is either both present or both missing.
  if (!header != !other.header || !root != !other.root) return true;
  if (header && header->IsDifferent(*other.header)) return true;
  return root && root->IsDifferent(*other.root);
}

void XmlElement::Compact() {
  children.Compact();
  attributes.Compact();
  comments.Compact();
  contents.Compact();
  cdata.Compact();
  borrowedCapacity = borrowed.empty() ? 1 : static_cast<int>(borrowed.size());
  for (XmlElement* c : children.Items())
    if (c) c->Compact();
}

void XmlDocument::Compact() {
  if (header) header->Compact();
  if (root) root->Compact();
}

void XmlElement::SortChildren(XmlElementCompare compare) {
  // The comparison needs the elements in memory, and the name of a swap file depends on the
  // child's index, which sorting changes. So the children must be brought in before the order is
  // touched.
  SwapInAll();
  if (!compare) compare = DefaultElementCompare;
  auto& items = children.Items();
  // Stable, so children that compare as equal, such as "Item" and "item" by default, keep their
  // order.
  std::stable_sort(items.begin(), items.end(),
                   [compare](const XmlElement* a, const XmlElement* b) { return compare(a, b) < 0; });
}

void XmlElement::SortAttributes(XmlAttributeCompare compare) {
  if (!compare) compare = DefaultAttributeCompare;
  auto& items = attributes.Items();
  std::stable_sort(items.begin(), items.end(),
                   [compare](const XmlAttribute* a, const XmlAttribute* b) { return compare(a, b) < 0; });
}

void XmlElement::SetPrintFormat(const XmlPrintFormat& f) {
  format = f;
  if (format.indentCount > 50) format.indentCount = 50;
  if (format.indentCount < 0) format.indentCount = 0;
  // The children receive the format as given, and each level limits the indent for itself.
  for (XmlElement* c : children.Items())
    if (c) c->SetPrintFormat(f);
}

void XmlDocument::SetPrintFormat(const XmlPrintFormat& f) {
  if (root) root->SetPrintFormat(f);
}

// -------------------------------------------------------------- queries

bool XmlWildcardMatch(const char* pattern, const char* text, bool caseSensitive) {
  if (!pattern || !text) return false;
  // tolower is defined only for values of an unsigned char, so bytes above 127 are converted
  // first.
  auto same = [caseSensitive](char a, char b) {
    return caseSensitive ? a == b
                         : std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // star is the last '*' seen, and resume the place in the text up to which it has swallowed
  // characters. On a mismatch the star takes one more character and matching restarts behind it;
  // going back to the last star is enough. For "a*c" on "abcc", the star takes "b", the first c
  // matches too early, the star then takes "bc" and the last c ends the match.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern && (*pattern == '?' || same(*pattern, *text))) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // Stars left at the end match nothing, so "ab*" fits "ab"; any other remainder means the text
  // was too short.
  return *pattern == '\0';
}

bool XmlCompareOperand(const std::string& operand, const std::string& op, const std::string& value) {
  // A quoted value is a wildcard pattern matched without regard to case, and its closing quote may
  // be missing. Only == and != use the result; other operators let the element pass.
  if (!value.empty() && value[0] == '"') {
    std::string pattern = value.substr(1);
    if (!pattern.empty() && pattern.back() == '"') pattern.pop_back();
    bool match = XmlWildcardMatch(pattern.c_str(), operand.c_str(), false);
    if (op == "==") return match;
    if (op == "!=") return !match;
    return true;
  }
  // Without quotes both sides must be numbers, otherwise the comparison fails, even for !=. "12"
  // >= "9" holds, since they are compared as integers and not as texts.
  if (!IsNumber(operand) || !IsNumber(value)) return false;
  long long a = std::atoll(operand.c_str()), b = std::atoll(value.c_str());
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  if (op == "<") return a < b;
  if (op == ">") return a > b;
  return true;
}

int XmlElement::Query(const char* expression, std::vector<XmlElement*>* out, int depth) {
  SwapInAll();
  std::vector<XmlElement*> all;
  Collect(this, depth, &all);
  // Each condition is an operand, an operator and a value separated by blanks, and can only take
  // elements out, so all conditions must hold. The expression ? == "item*" size > 10 keeps the
  // elements whose name begins with item and whose attribute size is above 10.
  std::vector<bool> selected(all.size(), true);
  const char* p = expression ? expression : "";
  auto skipBlanks = [&p]() {
    while (*p == ' ') ++p;
  };
  auto word = [&p]() {
    const char* b = p;
    while (*p && *p != ' ') ++p;
    return std::string(b, p);
  };
  for (;;) {
    skipBlanks();
    std::string operand = word();
    skipBlanks();
    std::string op = word();
    skipBlanks();
    std::string value;
    // A quoted value may contain blanks, so it runs to the next quote or, without one, to the end
    // of the expression. The quotes stay in the value, as XmlCompareOperand tells patterns from
    // numbers by them.
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      const char* e = close ? close + 1 : p + std::strlen(p);
      value.assign(p, e);
      p = e;
    } else {
      value = word();
    }
    // An incomplete condition ends the parsing and is ignored. An empty expression therefore
    // selects every collected element.
    if (operand.empty() || op.empty() || value.empty()) break;
    for (size_t i = 0; i < all.size(); ++i) {
      if (!selected[i]) continue;
      XmlElement* e = all[i];
      std::string text;
      // "?" stands for the name, "!" for the path, "~2" for the third content, and anything else
      // for the attribute of that name. What the element lacks is compared as an empty text: it
      // fails a comparison with a number but fits the pattern "*".
      if (operand == "?") {
        text = e->Name(false);
      } else if (operand == "!") {
        text = e->Path();
      } else if (operand[0] == '~') {
        int n = std::atoi(operand.c_str() + 1);
        if (n >= 0 && n < e->contents.Count()) text = XmlUnescape(e->contents[n]->Text());
      } else {
        int a = e->IndexOfAttribute(operand.c_str());
        if (a >= 0) text = e->attributes[a]->Value(false);
      }
      if (!XmlCompareOperand(text, op, value)) selected[i] = false;
    }
  }
  int count = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!selected[i]) continue;
    ++count;
    if (out) out->push_back(all[i]);
  }
  return count;
}

// ------------------------------------------------------ removal and moves

bool XmlElement::RemoveChild(int index) {
  if (index < 0 || index >= children.Count()) return false;
  // The child is released while the index still refers to it; Take then closes the gap, and later
  // children move down by one.
  DeleteChildSlot(index);
  children.Take(index);
  return true;
}

XmlElement* XmlElement::DetachChild(int index) {
  if (index < 0 || index >= children.Count()) return nullptr;
  // Must come before Take, because the swap file is found by the child's position.
  if (!children[index]) SwapIn(index);
  XmlElement* child = children.Take(index);
  if (child) {
    ForgetBorrowed(child);
    child->parent = nullptr;
  }
  return child;
}

bool XmlElement::MoveChild(int from, int to) {
  if (from < 0 || from >= children.Count() || to < 0) return false;
  // The target index counts after the child has been taken out: in A B C, moving 0 to 2 leaves B C
  // and then gives B C A.
  XmlElement* child = children.Take(from);
  children.Insert(to, child);
  return true;
}

void XmlElement::RemoveAllChildren() {
  // DeleteChildSlot leaves the slot in the array, as RemoveChild also relies on, so the count does
  // not change during the loop.
  for (int i = 0; i < children.Count(); ++i) DeleteChildSlot(i);
  children.Clear();
  borrowed.clear();
}

bool XmlElement::RemoveAttribute(int index) {
  if (index < 0 || index >= attributes.Count()) return false;
  // The element owns its attributes, as it does its comments, contents and CDATA sections, so the
  // node taken out is deleted here.
  delete attributes.Take(index);
  return true;
}
bool XmlElement::RemoveComment(int index) {
  if (index < 0 || index >= comments.Count()) return false;
  delete comments.Take(index);
  return true;
}
bool XmlElement::RemoveContent(int index) {
  if (index < 0 || index >= contents.Count()) return false;
  delete contents.Take(index);
  return true;
}
bool XmlElement::RemoveCData(int index) {
  if (index < 0 || index >= cdata.Count()) return false;
  delete cdata.Take(index);
  return true;
}

// ------------------------------------------------------------- swapping

std::string XmlElement::SwapFileName(int childIndex) const {
  // The name comes from the element's position and the child's index: child 3 gives "3.xmltmp"
  // with an empty chain, and otherwise the chain followed by "-3.xmltmp". SwapIn works the name
  // out again, so the position must be the same then as at SwapOut.
  std::string chain = PositionChain();
  char index[32];
  std::snprintf(index, sizeof index, chain.empty() ? "%u" : "-%u", static_cast<unsigned>(childIndex));
  return chain + index + ".xmltmp";
}

int XmlElement::SwapOut(int childIndex) {
  XmlElement* child = Child(childIndex);
  // A borrowed child is refused, since it would be deleted below.
  if (!child || IsBorrowed(child)) return 0;
  child->SwapInAll();
  std::string file = SwapFileName(childIndex);
  // An existing file is never overwritten; the child then simply stays in memory.
  if (FileExists(file)) return 0;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  // Written escaped, so that swapping in restores every name, value and
  // content exactly.
  XmlOutput out;
  out.file = f;
  XmlPrintElement(&out, child, 0, 1, 1, kXmlOutFile);
  if (std::fclose(f) != 0) out.failed = true;
  // The child is still whole at this point, so a failed write costs only the partial file. It is
  // deleted only after the file has been closed without an error.
  if (out.failed) {
    std::remove(file.c_str());
    return 0;
  }
  delete child;
  // The empty slot marks the child as swapped out and keeps the indexes of its siblings.
  children.At(childIndex) = nullptr;
  return 1;
}

int XmlElement::SwapIn(int childIndex) {
  if (childIndex < 0 || childIndex >= children.Count() || children[childIndex]) return 0;
  std::string file = SwapFileName(childIndex);
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 0;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // Loaded as a text, so that a small subtree is not taken for a short file.
  XmlDocument d(text.c_str(), kXmlLoadText);
  // On failure the file and the empty slot both stay as they are, so a later call can try again.
  if (d.errorCode == 2 || !d.root) return 0;
  // Detached so that the element outlives the local document, and then given its place in this
  // tree.
  XmlElement* e = d.DetachRoot();
  e->parent = this;
  children.At(childIndex) = e;
  // Removed only once the child is in place. A file left behind would also make the next SwapOut
  // of this position refuse.
  std::remove(file.c_str());
  return 1;
}

// Fills only this element's own slots and returns how many were filled; code that needs the whole
// subtree calls it again at each level, as Copy and XmlPrintElement do.
int XmlElement::SwapInAll() {
  int count = 0;
  for (int i = 0; i < children.Count(); ++i)
    if (!children[i]) count += SwapIn(i);
  return count;
}

// ------------------------------------------------- estimates and checks

size_t XmlElement::SizeEstimate() const {
  // A flat 100 for each element and 12 for each attribute or text, besides their lengths. An
  // element a with the attribute x="1" comes to 115, plus 4 for each slot of array capacity.
  // Children that are swapped out are not counted.
  size_t n = 100;
  for (XmlAttribute* a : attributes.Items()) n += a->Name(false).size() + a->Value(false).size() + 12;
  n += TextEstimate(comments) + TextEstimate(contents) + TextEstimate(cdata);
  for (XmlElement* c : children.Items())
    if (c) n += c->SizeEstimate();
  n += 4 * static_cast<size_t>(children.Capacity() + attributes.Capacity() + comments.Capacity() +
                               contents.Capacity() + cdata.Capacity());
  return n + name.size();
}

size_t XmlHeader::SizeEstimate() const {
  return 16 + TextEstimate(comments) + 4 * static_cast<size_t>(comments.Capacity()) + text.size();
}

size_t XmlDocument::SizeEstimate() const {
  return (header ? header->SizeEstimate() : 0) + (root ? root->SizeEstimate() : 0);
}

bool XmlElement::IsConsistent() const {
  // Texts are owned strings, so "present" means every array entry is a
  // node and no array holds more than its capacity; a child slot may be
  // empty while the child is swapped out.
  auto sound = [](const auto& arr) {
    if (arr.Count() > arr.Capacity()) return false;
    for (auto* p : arr.Items())
      if (!p) return false;
    return true;
  };
  if (!sound(attributes) || !sound(comments) || !sound(contents) || !sound(cdata)) return false;
  if (children.Count() > children.Capacity()) return false;
  for (XmlElement* c : children.Items())
    if (c && !c->IsConsistent()) return false;
  return true;
}

bool XmlDocument::IsConsistent() const {
  if (!header || !root) return false;
  if (header->comments.Count() > header->comments.Capacity()) return false;
  for (XmlTextNode* c : header->comments.Items())
    if (!c) return false;
  return root->IsConsistent();
}

// -------------------------------------------------------------- others

int XmlCopyToClipboard(XmlElement* element) {
  if (!element) return 0;
  std::string text;
  XmlOutput out;
  out.text = &text;
  // Written escaped, so that XmlReadFromClipboard can parse it back to the same names and values.
  XmlPrintElement(&out, element, 0, 1, 1, kXmlOutText);
  return platform::ClipboardSetText(text) ? 1 : 0;
}

XmlElement* XmlReadFromClipboard() {
  std::string text;
  if (!platform::ClipboardGetText(&text) || text.empty()) return nullptr;
  XmlDocument document(text.c_str(), kXmlLoadText);
  // An element without its end tag: the text is no whole element.
  if (document.errorCode == 2 || !document.root) return nullptr;
  // The document and its tree end with this function, so the caller gets a copy without a parent,
  // which it then owns.
  return document.root->Copy(nullptr);
}

XmlVersion XmlGetVersion() { return XmlVersion{57, 1, "12-11-2007"}; }

long long XmlPower(long long base, int exponent) {
  // Computed modulo 2^64, so a result too large for 64 bits wraps instead
  // of overflowing.
  unsigned long long r = 1;
  // An exponent of 0 or below runs no round and gives 1. Negative bases work through the wrapping:
  // -3 to the power of 3 comes out as -27.
  for (int i = 0; i < exponent; ++i) r *= static_cast<unsigned long long>(base);
  return static_cast<long long>(r);
}
