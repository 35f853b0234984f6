// The system's own small XML library: a document is a tree of elements with
// attributes, contents, comments and CDATA sections. Loading never rejects a
// text: whatever lies between tags becomes content, a missing declaration gets
// a default one and a text without any element gets an empty root.
//
// Names, attribute values and contents are kept in their escaped (on-the-wire)
// form inside the tree, unescaped whenever they are compared, and handed out
// escaped or unescaped as the caller asks. Comment and CDATA texts are kept as
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class KeyStore;
}

// Optional byte converter for loading and saving (for example a decryption
// or a character-set conversion). Writes at most destinationSize bytes and
// returns the number written.
using XmlCodecHook = int (*)(const char* source, int length, int reserved1, char* destination,
                             int destinationSize, int reserved2);

// The declaration written for new documents and after a text without one.
extern const char kXmlDefaultHeader[];

// The deepest nesting the parser reads (the root is level 1). An element
// below it ends the parse of its parent there, as a missing end tag does
// (error code 2): printing, copying and freeing a tree recurse once per
// level, and the parse looks at the whole text once per level.
constexpr int kXmlMaxDepth = 256;

// Load modes.
constexpr int kXmlLoadPath = 0;     // 8-bit file path
constexpr int kXmlLoadText = 1;     // text in memory
constexpr int kXmlLoadWidePath = 7; // UTF-16 file path

// Save modes.
constexpr int kXmlSaveUtf8 = 0;
constexpr int kXmlSaveToText = 1;
constexpr int kXmlSaveNothing = 2;
constexpr int kXmlSaveUtf16 = 3;

// Printer output kinds.
constexpr int kXmlOutFile = 0;
constexpr int kXmlOutText = 1;
constexpr int kXmlOutRegistry = 2;
constexpr int kXmlOutUtf16File = 3;

// Array of owned (or, for children, possibly borrowed) pointers with a
// capacity that grows by a fixed step; the capacity is part of the size
// estimate and is shrunk by compacting.
template <typename T>
class XmlArray {
 public:
  XmlArray(int initial, int step) : capacity_(initial), step_(step) { items_.reserve(initial); }
  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return capacity_; }
  T* operator[](int i) const { return items_[i]; }
  T*& At(int i) { return items_[i]; }
  // Appends and returns the new count.
  int Append(T* item) {
    Grow();
    items_.push_back(item);
    return Count();
  }
  // Inserts before index; an index at or beyond the count appends.
  void Insert(int index, T* item) {
    Grow();
    if (index < 0 || index >= Count())
      items_.push_back(item);
    else
      items_.insert(items_.begin() + index, item);
  }
  // Takes the entry out (closing the gap) and returns it.
  T* Take(int index) {
    T* item = items_[index];
    items_.erase(items_.begin() + index);
    return item;
  }
  void Compact() {
    capacity_ = Count() > 0 ? Count() : 1;
    items_.shrink_to_fit();
  }
  void Clear() { items_.clear(); }
  std::vector<T*>& Items() { return items_; }
  const std::vector<T*>& Items() const { return items_; }

 private:
  void Grow() {
    if (Count() >= capacity_) capacity_ += step_;
  }
  std::vector<T*> items_;
  int capacity_;
  int step_;
};

class XmlElement;

// A comment, content or CDATA section. position: the number of children the
// owner had when the node was added (printing places the node before the
// child of that index, or after all children).
class XmlTextNode {
 public:
  XmlTextNode(XmlElement* owner, int position, const char* text);
  void SetText(const char* text) { text_ = text ? text : ""; }
  XmlTextNode* Copy(XmlElement* newOwner) const;

  XmlElement* owner;  // none for header comments
  int position;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class XmlAttribute {
 public:
  explicit XmlAttribute(XmlElement* owner) : owner(owner) {}
  // mode 0 escapes the given text, mode 1 stores it as given. Trailing blanks
  // of a name are removed.
  void SetName(const char* name, int mode);
  void SetValue(const char* value, int mode);
  void SetFloat(double value);       // "%f"
  void SetUnsigned(unsigned value);  // "%u"
  std::string Name(bool escaped) const;
  std::string Value(bool escaped) const;
  // Copies into out (bounded by size, always terminated) and returns the
  // full length; with no output returns the length only.
  int GetName(char* out, size_t size, bool escaped) const;
  int GetValue(char* out, size_t size, bool escaped) const;
  double GetFloat() const;  // atof of the unescaped value
  int GetInt() const;       // atoi of the unescaped value
  XmlAttribute* Copy(XmlElement* newOwner) const;

  XmlElement* owner;
  std::string name;   // escaped
  std::string value;  // escaped
};

struct XmlPrintFormat {
  bool indentWithBlanks = true;  // clear: tabs
  int indentCount = 4;           // at most 50
  bool singleContentInline = true;
};

class XmlHeader {
 public:
  XmlHeader() : comments(5, 10) {}
  explicit XmlHeader(const std::string& text) : text(text), comments(5, 10) {}
  ~XmlHeader();
  XmlHeader(const XmlHeader&) = delete;
  XmlHeader& operator=(const XmlHeader&) = delete;

  XmlHeader* Copy() const;
  // The header becomes the standard declaration naming this encoding.
  void SetEncoding(const char* encoding);
  int AddComment(const char* text, int position);
  bool RemoveComment(int index);
  bool IsDifferent(const XmlHeader& other) const;
  size_t SizeEstimate() const;
  void Compact() { comments.Compact(); }

  std::string text;  // declaration including "<?" and "?>"
  XmlArray<XmlTextNode> comments;
};

// Comparison for sorting children or attributes: negative, zero or positive.
using XmlElementCompare = int (*)(const XmlElement* a, const XmlElement* b);
using XmlAttributeCompare = int (*)(const XmlAttribute* a, const XmlAttribute* b);

class XmlElement {
 public:
  // nameMode 1 stores the text as the (escaped) name as given; any other mode
  // reads the text as the inside of a start tag: name and attributes.
  XmlElement(XmlElement* parent, const char* nameText, int nameMode);
  ~XmlElement();
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  // --- names and fields
  std::string Name(bool escaped) const;
  int GetName(char* out, size_t size, bool escaped) const;
  void SetName(const char* name, int mode);  // 0 escapes, 1 as given
  XmlElement* Parent() const { return parent; }
  int ChildCount() const { return children.Count(); }
  XmlElement* Child(int i) const { return i >= 0 && i < children.Count() ? children[i] : nullptr; }
  int AttributeCount() const { return attributes.Count(); }
  XmlAttribute* Attribute(int i) const { return i >= 0 && i < attributes.Count() ? attributes[i] : nullptr; }

  // --- lookups by unescaped name, exact and case-sensitive, first match
  int IndexOfChild(const char* name) const;
  XmlElement* FindChild(const char* name, bool create, const char* createName = nullptr);
  int IndexOfAttribute(const char* name) const;
  XmlAttribute* FindAttribute(const char* name, bool create, const char* value = "");
  // The element reached by a backslash-separated list of child names; an
  // empty path is this element; none when a name is missing.
  XmlElement* ElementByPath(const char* path);
  // Names of the ancestors below the root and this one, joined by
  // backslashes (empty for the root).
  std::string Path() const;
  // For each ancestor below the root and this one, its index in its parent
  // followed by '-', without the trailing '-' (empty for the root).
  std::string PositionChain() const;
  XmlElement* ElementByPositionChain(const char* chain);

  // --- appending (each returns the new count)
  int AddChild(const char* name);  // new child, name escaped
  int AddChild(XmlElement* child);
  int AddAttribute(const char* name, const char* value);  // both escaped
  int AddAttribute(XmlAttribute* attribute);
  // position -1: the current child count.
  int AddComment(const char* text, int position = -1);
  int AddContent(const char* text, int position = -1);
  int AddCData(const char* text, int position = -1);
  // Inserting at an index shifts later children up; beyond the end appends.
  int InsertChild(int index, XmlElement* child);
  // Inserts a child the element must not free (recorded as borrowed).
  int InsertBorrowedChild(int index, XmlElement* child);
  // Removes every borrowed child from the array without freeing it; returns
  // the number removed.
  int ReleaseBorrowedChildren();

  // --- removing and moving
  bool RemoveChild(int index);   // frees it unless borrowed
  XmlElement* DetachChild(int index);  // to the caller
  bool MoveChild(int from, int to);
  void RemoveAllChildren();
  bool RemoveAttribute(int index);
  bool RemoveComment(int index);
  bool RemoveContent(int index);
  bool RemoveCData(int index);

  // --- tree operations
  XmlElement* Copy(XmlElement* newParent) const;  // deep copy
  void Merge(const XmlElement& other, bool overwrite);
  bool IsDifferent(const XmlElement& other) const;
  void Compact();  // recursive
  void SortChildren(XmlElementCompare compare = nullptr);
  void SortAttributes(XmlAttributeCompare compare = nullptr);
  // Selects descendants (down to depth, -1 all) by blank-separated triples
  // "operand operator value"; returns the count and fills out when given.
  int Query(const char* expression, std::vector<XmlElement*>* out, int depth);
  size_t SizeEstimate() const;
  bool IsConsistent() const;
  void SetPrintFormat(const XmlPrintFormat& format);  // this and all descendants

  // --- swapping subtrees out to temporary files in the current folder
  std::string SwapFileName(int childIndex) const;
  int SwapOut(int childIndex);  // 1 written, 0 otherwise
  int SwapIn(int childIndex);   // 1 taken back, 0 otherwise
  int SwapInAll();              // number taken back

  XmlElement* parent;
  std::string name;  // escaped
  XmlArray<XmlElement> children;  // an entry is null while swapped out
  XmlArray<XmlAttribute> attributes;
  XmlArray<XmlTextNode> comments;
  XmlArray<XmlTextNode> contents;
  XmlArray<XmlTextNode> cdata;
  // Borrowed children: (in use, element). Grows by 5 from 1.
  std::vector<std::pair<bool, XmlElement*>> borrowed;
  int borrowedCapacity = 1;
  XmlPrintFormat format;
  int mode;

 private:
  bool IsBorrowed(const XmlElement* child) const;
  void ForgetBorrowed(const XmlElement* child);
  void DeleteChildSlot(int index);
};

class XmlDocument {
 public:
  // Empty: no header, no root, no path (a target for a later load or copy).
  XmlDocument();
  // From an 8-bit path (mode 0) or a text (mode 1).
  XmlDocument(const char* source, int mode, XmlCodecHook hook = nullptr);
  // From a UTF-16 path (mode 7).
  explicit XmlDocument(const char16_t* path, XmlCodecHook hook = nullptr);
  XmlDocument(const XmlDocument& other);
  XmlDocument& operator=(const XmlDocument& other);
  ~XmlDocument();

  // Replaces the contents; source is a char text/path or, for mode 7, a
  // char16_t path. Returns 1.
  int Load(const void* source, int mode, XmlCodecHook hook);
  int LoadUtf16Text(const char16_t* text);
  void Clear();

  XmlElement* GetRoot() const { return root; }
  void SetRoot(XmlElement* newRoot);  // the old tree is freed
  XmlElement* DetachRoot();           // a new empty root "root" takes its place
  void SetHeader(XmlHeader* newHeader);
  bool HasPath() const { return hasPath; }
  const std::string& PathText() const { return path; }  // UTF-8 form
  void ForgetPath();
  // Gives the document a path to save to (8-bit, UTF-8 form).
  void SetPath(const std::string& utf8Path);

  // --- saving (mode 0 UTF-8 file, 3 UTF-16 file, 1 into the caller's text
  // buffer given in place of the path, 2 nothing). path null: the
  // document's own path. For mode 1, bufferSize bounds the buffer (0: the
  // size estimate, which the buffer must then hold). Returns 1 when written.
  int Save(const char* path, int escaped, int mode, XmlCodecHook hook, size_t bufferSize = 0);
  // Prints the whole document into an open file (mode 0 or 3); 1 when every
  // byte was written.
  int SaveToOpenFile(std::FILE* file, int escaped, int mode, XmlCodecHook hook);
  // The document as text (header, root, trailing header comments).
  std::string ToText(bool escaped);

  // --- profile-style access (section: backslash-separated child names
  // below the root; empty means the root itself)
  int ReadValue(const char* section, const char* key, char* out, size_t size);  // length or -1
  void WriteValue(const char* section, const char* key, const char* value);
  int RenameElement(const char* path, const char* newName);  // 1 when found

  bool IsDifferent(const XmlDocument& other) const;
  void Compact();
  size_t SizeEstimate() const;
  bool IsConsistent() const;
  void SetPrintFormat(const XmlPrintFormat& format);

  int errorCode = 0;  // 0 normal, 1 no declaration or no element, 2 missing end tag or nested too deep
  bool nestedTooDeep = false;  // error 2 came from elements below kXmlMaxDepth
  XmlHeader* header = nullptr;
  XmlElement* root = nullptr;
  bool saveOnClear = false;

 private:
  void LoadText(const char* text, size_t length, XmlCodecHook hook);
  bool hasPath = false;
  bool pathIsWide = false;
  std::string path;          // UTF-8 form (used to open the file)
  std::u16string widePath;   // as given, for a UTF-16 path
};

// --- escaping
// Escapes & (not followed by '#'), <, >, " and '. With out null returns the
// escaped length; otherwise writes the escaped text (out must hold it and
// the terminator) and returns its length.
int XmlEscapeChars(const char* text, char* out);
// Unescapes numeric references (one UTF-16 code unit, as UTF-8) and the five
// named ones; any other '&' is dropped. With out null returns the input's
// length (an upper bound); otherwise writes the result and returns its length.
int XmlUnescapeChars(const char* text, char* out);
std::string XmlEscape(const std::string& text);
std::string XmlUnescape(const std::string& text);

// --- loading stages (used by XmlDocument::Load)
// Reads a file; false when it cannot be read or is shorter than 40 bytes. A
// UTF-16LE text (FF FE) is converted to UTF-8 with the UTF-8 mark in front.
bool XmlReadFile(const char* path, XmlCodecHook hook, bool wide, std::string* out);
// Parses [text, end) as the children of parent (none at the top level) and
// returns the first element created at this level. An element that would lie
// deeper than kXmlMaxDepth levels stops the parse of its parent there (error
// code 2 and nestedTooDeep in the document).
XmlElement* XmlParseElements(XmlHeader* header, XmlElement* parent, const char* text, const char* end,
                             XmlDocument* document);
// From a start tag at text: the position just after its matching end tag
// (and in endTagStart the position of that end tag's '<'), or null.
const char* XmlFindElementEnd(const char* text, const char* end, const char** endTagStart);

// --- text conversions
std::string XmlUtf16ToUtf8(const char16_t* text, size_t length);
std::u16string XmlUtf8ToUtf16(const std::string& text);
// Writes a UTF-8 text to a file as UTF-16LE (no terminator); true when written.
bool XmlWriteUtf16(std::FILE* file, const std::string& text);

// --- printing
struct XmlOutput {
  std::FILE* file = nullptr;     // kinds 0 and 3
  std::string* text = nullptr;   // kind 1
  // Kind 2: the key store and the key whose subkey the element becomes
  // (the caller saves the store).
  platform::KeyStore* keys = nullptr;
  std::string key;
  bool failed = false;           // a write to the file or the store failed
};
void XmlPrintElement(XmlOutput* output, XmlElement* element, int depth, int withChildren, int escaped,
                     int kind);
// Pass 0: the header line and the comments before the root; pass 1: those
// after it.
void XmlPrintHeader(XmlOutput* output, const XmlHeader* header, int pass, int kind);

// --- profile access on an open document, or on a named file loaded for the
// call (document null)
int XmlReadProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                         size_t outSize, const char* fileName, XmlDocument* document);
// With a document: in memory only, returns 1. With a file: returns 1 when the
// file was written, 0 when it could not be (or the document has no path).
int XmlWriteProfileString(const char* section, const char* key, const char* value, const char* fileName,
                          XmlDocument* document);
double XmlReadProfileFloat(const char* section, const char* key, double defaultValue, const char* fileName,
                           XmlDocument* document);
uint64_t XmlReadProfileUInt64(const char* section, const char* key, uint64_t defaultValue,
                              const char* fileName, XmlDocument* document);
uint32_t XmlReadProfileUInt32(const char* section, const char* key, uint32_t defaultValue,
                              const char* fileName, XmlDocument* document);
// Reads a text and converts it from UTF-8 to the given code page (65001 or 0:
// UTF-8, else the Windows code page of that number, e.g. 1252). If the value
// equals the default, out is left as the caller prepared it and the read
// length is returned.
int XmlReadProfileStringCodePage(const char* section, const char* key, const char* defaultValue, char* out,
                                 size_t outSize, unsigned codePage, const char* fileName,
                                 XmlDocument* document);
int XmlWriteProfileFloat(const char* section, const char* key, double value, const char* fileName,
                         XmlDocument* document);
int XmlWriteProfileUInt64(const char* section, const char* key, uint64_t value, const char* fileName,
                          XmlDocument* document);
int XmlWriteProfileUInt32(const char* section, const char* key, uint32_t value, const char* fileName,
                          XmlDocument* document);
int XmlWriteProfileStringUtf16(const char* section, const char* key, const char16_t* value,
                               const char* fileName, XmlDocument* document);
// An 8-bit value in the system code page (UTF-8 on this platform).
int XmlWriteProfileStringSystem(const char* section, const char* key, const char* value,
                                const char* fileName, XmlDocument* document);
// Unescaped names of the children of the element at section in a named file.
int XmlListChildNames(const char* section, const char* fileName, std::vector<std::string>* names);
// Unescaped names and values of the attributes of the element at section.
int XmlListAttributes(const char* section, const char* fileName,
                      std::vector<std::pair<std::string, std::string>>* attributes);
// Renames the element at path of a named file and saves the file; 1 when saved.
int XmlRenameProfileElement(const char* path, const char* newName, const char* fileName);

// --- helpers
bool XmlWildcardMatch(const char* pattern, const char* text, bool caseSensitive);
bool XmlCompareOperand(const std::string& operand, const std::string& op, const std::string& value);
// Copying to and reading from the desktop clipboard (plain text), through
// the clipboard service of the window layer (platform/clipboard.h): a
// program without windows has none, so copying reports failure (0) and
// reading finds no element (none). Reading returns a new element (the
// caller's), or none when the clipboard holds no text or the text has an
// element without its end tag.
int XmlCopyToClipboard(XmlElement* element);
XmlElement* XmlReadFromClipboard();

struct XmlVersion {
  int major;
  int minor;
  const char* date;
};
XmlVersion XmlGetVersion();
// base to a non-negative exponent (1 for exponent 0).
long long XmlPower(long long base, int exponent);
