// XML document model, escaping and the forgiving parser.
#include "foundation/xml_document.h"

#include <cstdlib>
#include <cstring>

const char kXmlDefaultHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// The high bits go into the lead byte and each following byte carries six more: 0x20AC becomes E2
// 82 AC. Surrogates are not checked here; XmlUtf16ToUtf8 joins or replaces them before it calls.
void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed IsHexDigit. The comparisons rely on the ASCII order of digits,
// then capitals, then small letters.
int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const char* begin, const char* end) {
  while (begin < end && IsTrimChar(*begin)) ++begin;
  while (end > begin && IsTrimChar(end[-1])) --end;
  return std::string(begin, end);
}

// The p < end test keeps the length from turning negative, which as a size_t would be huge. An
// empty or overrun range gives null.
const char* FindChar(const char* p, const char* end, char c) {
  const void* hit = p < end ? std::memchr(p, c, static_cast<size_t>(end - p)) : nullptr;
  return static_cast<const char*>(hit);
}

// Jumps from one occurrence of the first character to the next and compares there. The search
// stays before end, so a parser working inside one element does not run into the text behind it.
const char* FindText(const char* p, const char* end, const char* needle) {
  size_t n = std::strlen(needle);
  for (; p + n <= end; ++p) {
    p = FindChar(p, end, needle[0]);
    if (!p || p + n > end) return nullptr;
    if (std::memcmp(p, needle, n) == 0) return p;
  }
  return nullptr;
}

bool StartsWith(const char* p, const char* end, const char* prefix) {
  size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Returns the full length even when the copy is cut, so a result of size or more tells the caller
// that text was lost. "abcdef" with size 4 stores "abc" and returns 6; a null out just measures.
int CopyOut(const std::string& s, char* out, size_t size) {
  if (out && size > 0) {
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(s.size());
}

}  // namespace

// ---------------------------------------------------------------- escaping

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Escaping is not repeatable: a second pass turns "&lt;" into "&amp;lt;". Text that is already
  // in escaped form therefore has to go through the setters with mode 1, which bypasses this
  // function.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&':
        // An ampersand that starts a numeric reference is kept as it is.
        if (i + 1 < text.size() && text[i + 1] == '#')
          out += '&';
        else
          out += "&amp;";
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Works in one pass and does not look at its own output again, so "&amp;lt;" yields "&lt;" and not
// "<". Named references need their semicolon and are matched in lower case.
std::string XmlUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    // Numeric reference: &#x<hex> or &#<decimal>, one UTF-16 code unit.
    if (i + 1 < n && text[i + 1] == '#') {
      // For "&#x41;" p starts at the x, the digits give 0x41, p stops at the semicolon and i moves
      // behind it, leaving "A". When no digit follows, control falls through to the named
      // references.
      size_t p = i + 2;
      bool hex = p < n && (text[p] == 'x' || text[p] == 'X') && p + 1 < n && IsHexDigit(text[p + 1]);
      bool dec = p < n && IsDigit(text[p]);
      if (hex || dec) {
        uint32_t value = 0;
        if (hex) {
          for (++p; p < n && IsHexDigit(text[p]); ++p) value = (value << 4) | HexValue(text[p]);
        } else {
          for (; p < n && IsDigit(text[p]); ++p) value = value * 10 + static_cast<uint32_t>(text[p] - '0');
        }
        // Unsigned arithmetic wraps: the low 16 bits are those of the number.
        value &= 0xFFFF;
        // A code unit of 0 would end the text; it is left out.
        if (value != 0) AppendUtf8(&out, value);
        // The character after the digits (normally ';') is consumed, but
        // never one past the end of the text.
        i = p < n ? p + 1 : n;
        continue;
      }
    }
    static const struct {
      const char* name;
      char c;
    } kNamed[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    bool named = false;
    for (const auto& e : kNamed) {
      size_t len = std::strlen(e.name);
      if (text.compare(i, len, e.name) == 0) {
        out += e.c;
        i += len;
        named = true;
        break;
      }
    }
    if (!named) ++i;  // any other '&' is dropped, the text after it kept
  }
  return out;
}

// The size of out is not known here, so the caller must provide room for the result and its NUL. A
// call with a null out returns the length needed without the NUL; one character grows to at most
// six, as '"' does.
int XmlEscapeChars(const char* text, char* out) {
  std::string s = XmlEscape(text ? text : "");
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

// With a null out the length of the input is returned, which is enough because unescaping does not
// lengthen a text. The result is complete in s before the copy, so out may be the same buffer as
// text.
int XmlUnescapeChars(const char* text, char* out) {
  if (!out) return text ? static_cast<int>(std::strlen(text)) : 0;
  std::string s = XmlUnescape(text ? text : "");
  std::memcpy(out, s.c_str(), s.size() + 1);
  return static_cast<int>(std::strlen(out));
}

// ---------------------------------------------------------- conversions

std::string XmlUtf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  // One unit needs at most three bytes, and a surrogate pair needs four for its two units, so this
  // reservation suffices.
  out.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
      // second half, which would otherwise be taken for an unpaired surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // unpaired surrogate
    }
    AppendUtf8(&out, c);
  }
  return out;
}

std::u16string XmlUtf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code;
    int extra;
    if (c < 0x80) {
      code = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Only the lead byte is replaced and decoding resumes at the very next byte, so a broken
    // sequence does not swallow good text: E2 41 gives U+FFFD and then "A".
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (code >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
      // D83D and whose low ten bits give DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// -------------------------------------------------------------- nodes

XmlTextNode::XmlTextNode(XmlElement* owner, int position, const char* text)
    : owner(owner), position(position), text_(text ? text : "") {}

XmlTextNode* XmlTextNode::Copy(XmlElement* newOwner) const {
  return new XmlTextNode(newOwner, position, text_.c_str());
}

// Names are stored escaped. Mode 1 takes text that already is, such as a piece of a parsed file.
// Trailing blanks go, so that x ="1" is stored under "x" and can be found by that name.
void XmlAttribute::SetName(const char* n, int mode) {
  std::string s = n ? n : "";
  name = TrimTrailingBlanks(mode == 1 ? s : XmlEscape(s));
}

void XmlAttribute::SetValue(const char* v, int mode) {
  std::string s = v ? v : "";
  value = mode == 1 ? s : XmlEscape(s);
}

void XmlAttribute::SetFloat(double v) {
  // "%f" writes the largest double with over 300 digits, which still fits. Six decimals are kept:
  // 0.1 becomes "0.100000", and anything finer is rounded away.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", v);
  SetValue(buf, 0);
}

void XmlAttribute::SetUnsigned(unsigned v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", v);
  SetValue(buf, 0);
}

std::string XmlAttribute::Name(bool escaped) const { return escaped ? name : XmlUnescape(name); }
std::string XmlAttribute::Value(bool escaped) const { return escaped ? value : XmlUnescape(value); }
int XmlAttribute::GetName(char* out, size_t size, bool escaped) const { return CopyOut(Name(escaped), out, size); }
int XmlAttribute::GetValue(char* out, size_t size, bool escaped) const {
  return CopyOut(Value(escaped), out, size);
}
// Text that does not begin with a number reads as 0, so a missing value and a real zero look the
// same to the caller.
double XmlAttribute::GetFloat() const { return std::atof(Value(false).c_str()); }
int XmlAttribute::GetInt() const { return std::atoi(Value(false).c_str()); }

XmlAttribute* XmlAttribute::Copy(XmlElement* newOwner) const {
  XmlAttribute* a = new XmlAttribute(newOwner);
  // The stored forms are copied directly; going through the setters with mode 0 would escape them
  // a second time.
  a->name = name;
  a->value = value;
  return a;
}

// ------------------------------------------------------------- header

XmlHeader::~XmlHeader() {
  for (XmlTextNode* c : comments.Items()) delete c;
}

XmlHeader* XmlHeader::Copy() const {
  XmlHeader* h = new XmlHeader(text);
  // Comments in a header belong to no element, hence the null owner. Each one is duplicated
  // because both headers delete their own list.
  for (XmlTextNode* c : comments.Items()) h->comments.Append(c->Copy(nullptr));
  return h;
}

// Replaces the whole declaration, including a byte order mark that LoadText may have stored in
// front of it. Text beyond the buffer is cut.
void XmlHeader::SetEncoding(const char* encoding) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\" ?>", encoding);
  text = buf;
}

int XmlHeader::AddComment(const char* t, int position) {
  return comments.Append(new XmlTextNode(nullptr, position, t));
}

bool XmlHeader::RemoveComment(int index) {
  if (index < 0 || index >= comments.Count()) return false;
  delete comments.Take(index);
  return true;
}

// ------------------------------------------------------------ element

XmlElement::XmlElement(XmlElement* parent, const char* nameText, int nameMode)
    : parent(parent),
      children(20, 20),
      attributes(20, 20),
      comments(10, 10),
      contents(4, 4),
      cdata(10, 10),
      mode(nameMode) {
  const char* p = nameText ? nameText : "";
  // Mode 1 takes the text as a finished, escaped name. Any other mode parses it as a tag, so a
  // name with a blank must not come that way: "my item" would give an element called "my".
  if (nameMode == 1) {
    name = p;
    return;
  }
  // The inside of a start tag: name, then attributes name="value".
  while (*p == '<') ++p;
  const char* start = p;
  while (*p && *p != '\t' && *p != ' ' && *p != '"' && *p != '/' && *p != '>') ++p;
  name.assign(start, p);
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '>' || *p == '/') break;
    const char* eq = std::strchr(p, '=');
    if (!eq) break;  // a name without '=' carries no attribute
    XmlAttribute* a = new XmlAttribute(this);
    // The file text is already escaped, so name and value are stored with mode 1. The attribute is
    // appended before its value is looked for, so it stays, with an empty value, when no double
    // quote follows.
    a->SetName(std::string(p, eq).c_str(), 1);
    attributes.Append(a);
    // The value lies between the first double quote after '=' and the next
    // one; an unclosed quote ends at the end of the tag.
    const char* open = std::strchr(eq + 1, '"');
    if (!open) break;
    const char* close = std::strchr(open + 1, '"');
    if (!close) {
      a->SetValue(open + 1, 1);
      break;
    }
    a->SetValue(std::string(open + 1, close).c_str(), 1);
    p = close + 1;
  }
}

XmlElement::~XmlElement() {
  // Children must go through DeleteChildSlot, because a slot may be swapped out to a file or hold
  // an element that another tree owns.
  for (int i = 0; i < children.Count(); ++i) DeleteChildSlot(i);
  for (XmlAttribute* a : attributes.Items()) delete a;
  for (XmlTextNode* t : comments.Items()) delete t;
  for (XmlTextNode* t : contents.Items()) delete t;
  for (XmlTextNode* t : cdata.Items()) delete t;
}

// A slot has three states. Null means the child lies in a swap file, a borrowed child is left to
// its owner, and any other child is deleted with its subtree. The slot itself stays in the list,
// still holding the old pointer.
void XmlElement::DeleteChildSlot(int index) {
  XmlElement* child = children[index];
  if (!child) {
    std::remove(SwapFileName(index).c_str());  // swapped out: its file goes
    return;
  }
  if (IsBorrowed(child)) {
    ForgetBorrowed(child);
    return;
  }
  delete child;
}

bool XmlElement::IsBorrowed(const XmlElement* child) const {
  for (const auto& b : borrowed)
    if (b.first && b.second == child) return true;
  return false;
}

// Clears one record per call. A child borrowed into two slots has two records, so the second slot
// is still recognised as borrowed when its turn comes.
void XmlElement::ForgetBorrowed(const XmlElement* child) {
  for (auto& b : borrowed)
    if (b.first && b.second == child) {
      b.first = false;
      b.second = nullptr;
      return;
    }
}

std::string XmlElement::Name(bool escaped) const { return escaped ? name : XmlUnescape(name); }
int XmlElement::GetName(char* out, size_t size, bool escaped) const { return CopyOut(Name(escaped), out, size); }
void XmlElement::SetName(const char* n, int m) { name = m == 1 ? std::string(n ? n : "") : XmlEscape(n ? n : ""); }

// Compares the unescaped stored name, so callers pass plain text such as "a&b". Case matters, the
// first match wins, and swapped-out children, whose slots are null, are passed over.
int XmlElement::IndexOfChild(const char* n) const {
  if (!n) return -1;
  for (int i = 0; i < children.Count(); ++i)
    if (children[i] && XmlUnescape(children[i]->name) == n) return i;
  return -1;
}

// A created child is appended last and may carry a different name than the one searched for, when
// createName is given. The name is escaped first and passed with mode 1, so that it is not parsed
// as a tag.
XmlElement* XmlElement::FindChild(const char* n, bool create, const char* createName) {
  int i = IndexOfChild(n);
  if (i >= 0) return children[i];
  if (!create) return nullptr;
  XmlElement* e = new XmlElement(this, XmlEscape(createName ? createName : (n ? n : "")).c_str(), 1);
  children.Append(e);
  return e;
}

int XmlElement::IndexOfAttribute(const char* n) const {
  if (!n) return -1;
  for (int i = 0; i < attributes.Count(); ++i)
    if (XmlUnescape(attributes[i]->name) == n) return i;
  return -1;
}

// The value is used only for a new attribute; an existing one is returned with its value
// unchanged.
XmlAttribute* XmlElement::FindAttribute(const char* n, bool create, const char* value) {
  int i = IndexOfAttribute(n);
  if (i >= 0) return attributes[i];
  if (!create) return nullptr;
  XmlAttribute* a = new XmlAttribute(this);
  a->SetName(n, 0);
  a->SetValue(value, 0);
  attributes.Append(a);
  return a;
}

// Each part between backslashes names a child of the element found so far, starting with the
// children of this element. An empty path gives the element itself; the first part without a match
// ends the walk with null.
XmlElement* XmlElement::ElementByPath(const char* path) {
  XmlElement* e = this;
  if (!path || !*path) return e;
  const char* p = path;
  for (;;) {
    const char* sep = std::strchr(p, '\\');
    std::string part = sep ? std::string(p, sep) : std::string(p);
    e = e->FindChild(part.c_str(), false);
    if (!e) return nullptr;
    if (!sep) return e;
    p = sep + 1;
  }
}

std::string XmlElement::Path() const {
  std::string path;
  // The loop stops at the element without parent, so the root's name is left out: b inside a
  // inside the root gives "a\b", and the root itself gives an empty path. Names appear in their
  // stored, escaped form.
  for (const XmlElement* e = this; e->parent; e = e->parent) path = e->name + (path.empty() ? "" : "\\" + path);
  // The path is built in a fixed 5,000-byte buffer.
  if (path.size() > 4999) path.resize(4999);
  return path;
}

// Lists the child indexes from the root down: the first child of the root's third child is "2-0".
// The root gives an empty chain. An element that its parent's list does not hold gets index -1.
std::string XmlElement::PositionChain() const {
  std::string chain;
  for (const XmlElement* e = this; e->parent; e = e->parent) {
    int index = -1;
    for (int i = 0; i < e->parent->children.Count(); ++i)
      if (e->parent->children[i] == e) index = i;
    chain = std::to_string(index) + "-" + chain;
  }
  if (!chain.empty()) chain.pop_back();
  return chain;
}

XmlElement* XmlElement::ElementByPositionChain(const char* chain) {
  XmlElement* e = this;
  if (!chain || !*chain) return e;
  const char* p = chain;
  while (*p) {
    char* next = nullptr;
    long index = std::strtol(p, &next, 10);
    if (next == p) return nullptr;
    e = e->Child(static_cast<int>(index));
    if (!e) return nullptr;
    // The dash has to be skipped, or strtol would take it for a sign: after the 2 of "2-1" it
    // would read -1 instead of 1.
    p = *next == '-' ? next + 1 : next;
  }
  return e;
}

int XmlElement::AddChild(const char* n) {
  return children.Append(new XmlElement(this, XmlEscape(n ? n : "").c_str(), 1));
}

// The element takes ownership and deletes the child later, so the child must not remain in another
// parent's list. The parent link is set because Path, PositionChain and ChildLevel climb by it.
int XmlElement::AddChild(XmlElement* child) {
  if (child) child->parent = this;
  return children.Append(child);
}

int XmlElement::AddAttribute(const char* n, const char* value) {
  XmlAttribute* a = new XmlAttribute(this);
  a->SetName(n, 0);
  a->SetValue(value, 0);
  return attributes.Append(a);
}

int XmlElement::AddAttribute(XmlAttribute* attribute) {
  attribute->owner = this;
  return attributes.Append(attribute);
}

// A negative position stands for the current number of children, which records where the text lies
// among them. In <a>x<b/>y</a> the content x gets position 0 and y gets 1.
int XmlElement::AddComment(const char* text, int position) {
  return comments.Append(new XmlTextNode(this, position < 0 ? children.Count() : position, text));
}
int XmlElement::AddContent(const char* text, int position) {
  return contents.Append(new XmlTextNode(this, position < 0 ? children.Count() : position, text));
}
int XmlElement::AddCData(const char* text, int position) {
  return cdata.Append(new XmlTextNode(this, position < 0 ? children.Count() : position, text));
}

int XmlElement::InsertChild(int index, XmlElement* child) {
  if (child) child->parent = this;
  children.Insert(index, child);
  return children.Count();
}

int XmlElement::InsertBorrowedChild(int index, XmlElement* child) {
  if (static_cast<int>(borrowed.size()) >= borrowedCapacity) borrowedCapacity += 5;
  // This record is what keeps DeleteChildSlot from deleting an element that belongs to another
  // tree. The owner must outlive the loan, or the slot would hold a dangling pointer.
  borrowed.emplace_back(true, child);
  children.Insert(index, child);  // the borrowed child keeps its own parent
  return children.Count();
}

// Takes one slot out of the list for each live record and deletes no element. Records cleared by
// ForgetBorrowed are skipped. Returns the number of slots removed.
int XmlElement::ReleaseBorrowedChildren() {
  int removed = 0;
  for (auto& b : borrowed) {
    if (!b.first) continue;
    for (int i = 0; i < children.Count(); ++i)
      if (children[i] == b.second) {
        children.Take(i);
        ++removed;
        break;
      }
  }
  borrowed.clear();
  return removed;
}

// ------------------------------------------------------------ parsing

const char* XmlFindElementEnd(const char* text, const char* end, const char** endTagStart) {
  // Counts open tags without comparing names. In <a><b/></a>, <a> raises depth to 1, <b/> leaves
  // it there, and </a> brings it to 0, so the result points behind </a> and endTagStart at its
  // '<'. Null means that the text ended first.
  int depth = 0;
  const char* p = text;
  for (;;) {
    const char* lt = FindChar(p, end, '<');
    if (!lt) return nullptr;
    if (lt + 1 < end && lt[1] == '/') {
      const char* gt = FindChar(lt, end, '>');
      if (!gt) return nullptr;
      --depth;
      if (depth == 0) {
        if (endTagStart) *endTagStart = lt;
        return gt + 1;
      }
      p = gt + 1;
      continue;
    }
    const char* tagEnd;
    bool special = false;
    // Tags inside a CDATA section must not count, so it is skipped up to its "]]>". Comments and
    // processing instructions end at the first '>', as they do in ParseLevel; the two scanners
    // have to agree on this.
    if (StartsWith(lt, end, "<![CDATA[")) {
      const char* close = FindText(lt, end, "]]>");
      tagEnd = close ? close + 2 : nullptr;
      special = true;
    } else if (StartsWith(lt, end, "<!--") || StartsWith(lt, end, "<?")) {
      tagEnd = FindChar(lt, end, '>');
      special = true;
    } else {
      // The first '>' (also one inside double quotes) or the first '/'
      // outside double quotes.
      tagEnd = nullptr;
      bool quoted = false;
      // In <a x="1/2"> the slash is quoted and the scan goes on to '>', so the element is open. In
      // <a x="1"/> it stops at the slash, which marks an element that closes itself.
      for (const char* q = lt + 1; q < end; ++q) {
        if (*q == '"') quoted = !quoted;
        if (*q == '>' || (*q == '/' && !quoted)) {
          tagEnd = q;
          break;
        }
      }
    }
    if (!tagEnd) return nullptr;
    if (*tagEnd == '>' && !special) {
      ++depth;
    } else if (depth == 0) {
      if (endTagStart) *endTagStart = nullptr;
      return tagEnd + 1;
    }
    p = tagEnd + 1;
  }
}

namespace {

// The level of parent's children: 1 for the top level.
int ChildLevel(const XmlElement* parent) {
  // A null parent gives 1 and the root gives 2, so parsing into an existing tree counts its depth
  // from the right place.
  int level = 1;
  for (const XmlElement* e = parent; e; e = e->parent) ++level;
  return level;
}

XmlElement* ParseLevel(XmlHeader* header, XmlElement* parent, const char* text, const char* end,
                       XmlDocument* document, int level);

}  // namespace

XmlElement* XmlParseElements(XmlHeader* header, XmlElement* parent, const char* text, const char* end,
                             XmlDocument* document) {
  return ParseLevel(header, parent, text, end, document, ChildLevel(parent));
}

namespace {

XmlElement* ParseLevel(XmlHeader* header, XmlElement* parent, const char* text, const char* end,
                       XmlDocument* document, int level) {
  // The result is the first element of this level, which becomes the root when there is no parent.
  // An element with an end tag is held in last, with lastAppended false, until that end tag is
  // read; a self-closing one is appended at once.
  XmlElement* first = nullptr;
  XmlElement* last = nullptr;
  bool lastAppended = true;
  const char* p = text;
  auto keepTopLevel = [&](XmlElement* e) {
    // At the top level the first element is the root; later ones have no
    // place in the tree and are dropped.
    if (!first)
      first = e;
    else if (!parent && e != first)
      delete e;
  };
  while (p < end) {
    const char* lt = FindChar(p, end, '<');
    std::string content = Trimmed(p, lt ? lt : end);
    if (!content.empty() && parent) parent->AddContent(content.c_str());
    if (!lt) break;
    const char* markEnd;
    if (StartsWith(lt, end, "<![CDATA")) {
      const char* close = FindText(lt, end, "]]>");
      markEnd = close ? close + 2 : nullptr;
    } else {
      markEnd = FindChar(lt, end, '>');
    }
    if (!markEnd) break;

    if (StartsWith(lt, end, "<!--") || StartsWith(lt, end, "<?")) {
      // Text from the fifth character up to two characters before '>'.
      const char* b = lt + 4;
      const char* e = markEnd - 2;
      std::string t = e > b ? std::string(b, e) : std::string();
      if (parent)
        parent->AddComment(t.c_str());
      else if (header)
        header->AddComment(t.c_str(), first ? 1 : 0);
      p = markEnd + 1;
      continue;
    }
    if (StartsWith(lt, end, "<![CDATA[")) {
      const char* b = lt + 9;
      const char* e = markEnd - 2;
      // A CDATA section outside every element has no owner and is dropped.
      if (parent) parent->AddCData(e > b ? std::string(b, e).c_str() : "");
      p = markEnd + 1;
      continue;
    }
    if (lt + 1 < end && lt[1] == '/') {
      // This is the end tag of the child parsed just before. Appending the child now, ahead of the
      // text behind it, gives that text the right position.
      if (last && !lastAppended && parent) parent->AddChild(last);
      lastAppended = true;
      p = markEnd + 1;
      continue;
    }
    // The limit bounds the recursion here and, for the tree being built, in the destructor. The
    // check comes before the element is created, so nothing has to be freed; what was read so far
    // stays in the tree.
    if (level > kXmlMaxDepth) {
      // Nested too deep: damaged, as an element without end tag is.
      if (document) {
        document->errorCode = 2;
        document->nestedTooDeep = true;
      }
      return first;
    }
    // Runs from '<' up to, but not including, '>'. The constructor skips the '<' and stops at a
    // slash between attributes, so neither ends up in a name.
    std::string inside(lt, markEnd);
    if (markEnd[-1] == '/') {
      XmlElement* e = new XmlElement(parent, inside.c_str(), 0);
      if (parent) parent->AddChild(e);
      keepTopLevel(e);
      last = e;
      lastAppended = true;
      p = markEnd + 1;
      continue;
    }
    const char* endTag = nullptr;
    const char* after = XmlFindElementEnd(lt, end, &endTag);
    if (!after) {
      if (document) document->errorCode = 2;
      return first;
    }
    if (!endTag) {
      // The tag closed itself at a '/' outside quotes that does not stand
      // before its '>' (as in <a x=1/2>): an element without children.
      XmlElement* e = new XmlElement(parent, inside.c_str(), 0);
      if (parent) parent->AddChild(e);
      keepTopLevel(e);
      last = e;
      lastAppended = true;
      p = markEnd + 1;
      continue;
    }
    XmlElement* e = new XmlElement(parent, inside.c_str(), 0);
    // The end passed down is the start of this element's end tag, so the inner call cannot read
    // past it. Its return value is not needed: the children attach themselves to e, and errors are
    // reported through document.
    ParseLevel(header, e, markEnd + 1, endTag, document, level + 1);
    if (!parent && first) {
      delete e;  // a second top-level element
      last = nullptr;
    } else {
      keepTopLevel(e);
      last = e;
      lastAppended = false;
    }
    // Continues at the end tag, not behind it, so that the next round reads it and appends this
    // element.
    p = endTag;
  }
  return first;
}

}  // namespace

// Delivers the file as UTF-8, cut at its first NUL. A file that cannot be read or has fewer than
// 40 raw bytes gives false and leaves out as it was. The hook sees the bytes before the check for
// UTF-16, so it may produce either encoding.
bool XmlReadFile(const char* path, XmlCodecHook hook, bool wide, std::string* out) {
  (void)wide;  // a UTF-16 path arrives here converted to UTF-8
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError || data.size() < 40) return false;
  if (hook) {
    // The hook gets 32 bytes more room than its input. Its returned length is forced into the
    // range of the buffer, so a negative result counts as empty text.
    std::string decoded(data.size() + 32, '\0');
    int len = hook(data.data(), static_cast<int>(data.size()), 0, decoded.data(),
                   static_cast<int>(decoded.size()), 0);
    if (len < 0) len = 0;
    if (static_cast<size_t>(len) > decoded.size()) len = static_cast<int>(decoded.size());
    decoded.resize(static_cast<size_t>(len));
    data.swap(decoded);
  }
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xFE) {
    // The units are read low byte first, as the mark FF FE says, and an odd last byte is dropped.
    size_t units = data.size() / 2;
    std::u16string wideText(units, u'\0');
    for (size_t i = 0; i < units; ++i)
      wideText[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                          static_cast<unsigned char>(data[2 * i + 1]) << 8);
    data = XmlUtf16ToUtf8(wideText.data(), wideText.size());  // FF FE becomes EF BB BF
  }
  // The text ends at its first NUL, as a C text would.
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  *out = std::move(data);
  return true;
}

// ------------------------------------------------------------ document

XmlDocument::XmlDocument() = default;

XmlDocument::XmlDocument(const char* source, int mode, XmlCodecHook hook) { Load(source, mode, hook); }

XmlDocument::XmlDocument(const char16_t* path, XmlCodecHook hook) { Load(path, kXmlLoadWidePath, hook); }

XmlDocument::XmlDocument(const XmlDocument& other) { *this = other; }

// Neither the path nor the save setting is copied, so the copy does not write to the source's
// file. The test for self-assignment is needed because Clear would delete the tree that is about
// to be copied.
XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
  if (this == &other) return *this;
  Clear();
  errorCode = 0;
  nestedTooDeep = false;
  header = other.header ? other.header->Copy() : nullptr;
  root = other.root ? other.root->Copy(nullptr) : nullptr;
  return *this;
}

XmlDocument::~XmlDocument() { Clear(); }

void XmlDocument::Clear() {
  // Saving has to come first, while header, root and path still exist. As the destructor,
  // assignment and Load all call Clear, each of them can write the file when saveOnClear is set.
  if (saveOnClear && hasPath && header && root) Save(nullptr, 1, kXmlSaveUtf8, nullptr);
  delete header;
  header = nullptr;
  delete root;
  root = nullptr;
  ForgetPath();
}

void XmlDocument::ForgetPath() {
  hasPath = false;
  pathIsWide = false;
  path.clear();
  widePath.clear();
}

void XmlDocument::SetPath(const std::string& utf8Path) {
  ForgetPath();
  path = utf8Path;
  hasPath = true;
}

// Takes ownership and deletes the old tree, so pointers into that tree become invalid. Setting the
// same root again changes nothing. The parent link is cleared because the upward walks stop at the
// element without one.
void XmlDocument::SetRoot(XmlElement* newRoot) {
  if (newRoot == root) return;
  delete root;
  root = newRoot;
  if (root) root->parent = nullptr;
}

// The caller now owns the old tree and must delete it. An empty root takes its place, so the
// document can still be used and saved.
XmlElement* XmlDocument::DetachRoot() {
  XmlElement* old = root;
  root = new XmlElement(nullptr, "root", 1);
  return old;
}

void XmlDocument::SetHeader(XmlHeader* newHeader) {
  if (newHeader == header) return;
  delete header;
  header = newHeader;
}

// The mode decides how source is read: kXmlLoadWidePath expects char16_t, the others char. Clear
// runs first, so source must not point into this document's own strings. The result is 1 in every
// case; errorCode tells whether the text was damaged.
int XmlDocument::Load(const void* source, int mode, XmlCodecHook hook) {
  Clear();
  errorCode = 0;
  nestedTooDeep = false;
  if (mode == kXmlLoadPath || mode == kXmlLoadWidePath) {
    if (mode == kXmlLoadWidePath) {
      const char16_t* w = static_cast<const char16_t*>(source);
      size_t n = 0;
      while (w && w[n]) ++n;
      widePath.assign(w ? w : u"", n);
      path = XmlUtf16ToUtf8(widePath.data(), widePath.size());
      pathIsWide = true;
    } else {
      path = source ? static_cast<const char*>(source) : "";
    }
    hasPath = source != nullptr;
    std::string text;
    // This case leaves errorCode at 0, so a caller cannot tell from it that the file was missing.
    if (!XmlReadFile(path.c_str(), hook, pathIsWide, &text)) {
      // Missing or short file: the default document, path kept, so a later
      // save creates the file.
      header = new XmlHeader(kXmlDefaultHeader);
      root = new XmlElement(nullptr, "root", 1);
      return 1;
    }
    LoadText(text.data(), text.size(), hook);
    return 1;
  }
  const char* text = static_cast<const char*>(source);
  if (!text || !*text) {
    header = new XmlHeader(kXmlDefaultHeader);
    root = new XmlElement(nullptr, "root", 1);
    return 1;
  }
  LoadText(text, std::strlen(text), hook);
  return 1;
}

void XmlDocument::LoadText(const char* text, size_t length, XmlCodecHook hook) {
  const char* end = text + length;
  const char* declEnd = FindText(text, end, "?>");
  const char* p = text;
  // The header keeps everything up to and including "?>", with a byte order mark if there is one.
  // Without a declaration the path is forgotten, so Clear will not save over a file that may not
  // be XML.
  if (declEnd) {
    header = new XmlHeader(std::string(text, declEnd + 2));
    p = declEnd + 2;
  } else {
    errorCode = 1;
    ForgetPath();
    header = new XmlHeader(std::string(kUtf8Mark) + kXmlDefaultHeader);
  }
  // Text that went through a hook keeps no path either, so Clear does not write the decoded form
  // over the encoded file.
  if (hook) ForgetPath();
  const char* lt = FindChar(p, end, '<');
  if (lt) root = XmlParseElements(header, nullptr, lt, end, this);
  // After errorCode 2 the root is left as the parser returned it: a partial tree, or null when the
  // first element has no end. Callers have to check for null in that case.
  if (!root && errorCode != 2) {
    // No element at all: an empty root.
    errorCode = 1;
    ForgetPath();
    root = new XmlElement(nullptr, "root", 1);
  }
}

// Converts and then loads as plain text, so the document has no path afterwards. Null or empty
// input gives the default document.
int XmlDocument::LoadUtf16Text(const char16_t* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  std::string utf8 = XmlUtf16ToUtf8(text ? text : u"", n);
  return Load(utf8.c_str(), kXmlLoadText, nullptr);
}
