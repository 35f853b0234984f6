// Writing XML documents back as text (8-bit or UTF-16 file, a text buffer)
// or into a key store, and profile-style access in the manner of an INI file.
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "foundation/xml_document.h"
#include "platform/key_store.h"

namespace {

// The one way out for printed text. A failed write only sets out->failed and printing goes on, so
// callers look at the flag once at the end instead of after each piece.
void Put(XmlOutput* out, int kind, const std::string& piece) {
  if (!out || piece.empty()) return;
  switch (kind) {
    case kXmlOutFile:
      if (!out->file || std::fwrite(piece.data(), 1, piece.size(), out->file) != piece.size()) out->failed = true;
      break;
    case kXmlOutText:
      if (out->text) out->text->append(piece);
      break;
    case kXmlOutUtf16File:
      if (!XmlWriteUtf16(out->file, piece)) out->failed = true;
      break;
    default:
      // The key store kind writes values, not text (PrintToKeys).
      break;
  }
}

std::string IndentOf(const XmlElement* e, int depth) {
  // The count is held within 0 to 50 here as well, since the format may not have gone through
  // SetPrintFormat. With two blanks per level, depth 3 gives six blanks; without indentWithBlanks
  // it gives six tabs.
  int count = e->format.indentCount;
  if (count < 0) count = 0;
  if (count > 50) count = 50;
  std::string unit(static_cast<size_t>(count), e->format.indentWithBlanks ? ' ' : '\t');
  std::string s;
  for (int i = 0; i < depth; ++i) s += unit;
  return s;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer results are cut at 127 characters. The integers formatted here need at most 20; only
  // the text of a very large double can reach the limit.
  char buf[128];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The element at a section path below the root, or none.
XmlElement* SectionElement(XmlElement* root, const char* section) {
  if (!root) return nullptr;
  return root->ElementByPath(section);
}

// Returns the full length of the text, not the number of bytes copied, so a caller sees a cut by
// comparing the result with the size. "hello" into 4 bytes stores "hel" and returns 5. With no
// buffer or a size of 0 nothing is written.
size_t CopyBounded(const std::string& s, char* out, size_t size) {
  if (!out || size == 0) return s.size();
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
  return s.size();
}

// UTF-8 to the Windows code page of that number (0 and 65001 mean UTF-8).
std::string ToCodePage(const std::string& text, unsigned codePage) {
  if (codePage == 0 || codePage == 65001) return text;
  char name[32];
  std::snprintf(name, sizeof name, "CP%u", codePage);
  iconv_t cd = iconv_open(name, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;  // unknown code page: unchanged
  std::string out;
  // iconv takes a pointer to non-const text and moves it forward, so it works on a copy.
  std::string in = text;
  char* src = in.data();
  size_t srcLeft = in.size();
  char buf[1024];
  // Each round converts as much as fits into buf and appends it. E2BIG only means that buf is
  // full, so the next round carries on from where src stands.
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A character the code page lacks becomes '?', as the system's
      // conversion does.
      out += '?';
      ++src;
      --srcLeft;
      // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them with their lead byte
      // gives one '?' for the whole character, not one for each byte; a three-byte character thus
      // yields a single '?'.
      while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
        ++src;
        --srcLeft;
      }
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

bool XmlWriteUtf16(std::FILE* file, const std::string& text) {
  if (!file) return false;
  std::u16string w = XmlUtf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(w.size() * 2);
  // Low byte first, to agree with the FF FE mark that SaveToOpenFile writes: 'A' (0x0041) becomes
  // the bytes 41 00. No mark is written here, because this runs once for each printed piece.
  for (char16_t c : w) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// ------------------------------------------------------------- printing

void XmlPrintHeader(XmlOutput* output, const XmlHeader* header, int pass, int kind) {
  // Called twice around the root element: pass 0 writes the declaration and the comments at
  // position 0, pass 1 the comments that stand after the root. Leaving out either call loses those
  // comments.
  if (!header) return;
  if (pass == 0) Put(output, kind, header->text + "\r\n");
  for (XmlTextNode* c : header->comments.Items()) {
    bool before = c->position == 0;
    if ((pass == 0) == before) Put(output, kind, "<!--" + c->Text() + "-->\r\n");
  }
}

namespace {

// The key store kind: the element becomes the subkey "E<index><name>" of
// the output's key (its index among its parent's children, 0 for the root),
// its attributes the values "V<name>", its comments "C<index>" and its
// contents and CDATA sections "D<index>" (a CDATA section takes the place
// of the content of the same index); the children become subkeys of it.
void PrintToKeys(XmlOutput* output, XmlElement* e, int withChildren, int escaped) {
  if (!output->keys) return;
  // Swapped-out children must be back in memory before the loop below, which passes over empty
  // slots.
  e->SwapInAll();
  auto text = [escaped](const std::string& s) { return escaped ? s : XmlUnescape(s); };
  // The index keeps siblings of the same name apart: a third child named "item" gets the subkey
  // "E2item", whatever the names of the two before it.
  int index = 0;
  if (e->parent)
    for (int i = 0; i < e->parent->children.Count(); ++i)
      if (e->parent->children[i] == e) index = i;
  const std::string key = platform::KeyPath({output->key, "E" + std::to_string(index) + text(e->name)});
  if (!output->keys->CreateKey(key)) {
    output->failed = true;
    return;
  }
  auto set = [&](const std::string& name, const std::string& value) {
    if (!output->keys->SetValue(key, name, value)) output->failed = true;
  };
  for (XmlAttribute* a : e->attributes.Items()) set("V" + text(a->name), text(a->value));
  for (int i = 0; i < e->comments.Count(); ++i) set("C" + std::to_string(i), e->comments[i]->Text());
  for (int i = 0; i < e->contents.Count(); ++i) set("D" + std::to_string(i), text(e->contents[i]->Text()));
  // Runs after the contents on purpose: it writes the same value names, and the later write is the
  // one that stays.
  for (int i = 0; i < e->cdata.Count(); ++i) set("D" + std::to_string(i), e->cdata[i]->Text());
  if (!withChildren) return;
  // The children get a copy of the output that differs only in its key, so the caller's key is
  // unchanged for the next sibling. The copy has its own failed flag, which has to be carried back
  // at the end.
  XmlOutput inner = *output;
  inner.key = key;
  for (int i = 0; i < e->children.Count(); ++i)
    if (e->children[i]) PrintToKeys(&inner, e->children[i], withChildren, escaped);
  if (inner.failed) output->failed = true;
}

}  // namespace

void XmlPrintElement(XmlOutput* output, XmlElement* e, int depth, int withChildren, int escaped, int kind) {
  if (!e) return;
  if (kind == kXmlOutRegistry) {
    if (output) PrintToKeys(output, e, withChildren, escaped);
    return;
  }
  // This fills only the element's own child slots; the recursive call does the same one level
  // down, so the whole subtree is loaded as the printing reaches it.
  e->SwapInAll();
  // Names, values and contents are stored escaped. Without the escaped flag they are written as
  // plain text, which need not parse again; comments and CDATA sections are written as stored in
  // both cases.
  auto text = [escaped](const std::string& s) { return escaped ? s : XmlUnescape(s); };
  const std::string indent = IndentOf(e, depth);
  const std::string inner = IndentOf(e, depth + 1);
  std::string line = indent + "<" + text(e->name);
  for (XmlAttribute* a : e->attributes.Items()) {
    line += ' ';
    line += text(a->name);
    line += "=\"";
    line += text(a->value);
    line += '"';
  }

  // An element whose children are left out by withChildren, and which has nothing else, is printed
  // in the short form, like an empty one.
  const bool withKids = withChildren && e->children.Count() > 0;
  const int nComments = e->comments.Count(), nContents = e->contents.Count(), nCData = e->cdata.Count();
  if (!(nComments || nContents || nCData || withKids)) {
    Put(output, kind, line + "/>\r\n");
    return;
  }
  const bool inlineFlag = e->format.singleContentInline;
  // A single content and nothing else goes on one line, as <a>text</a>, so that no line break or
  // indent is added to the text. Any other node beside it brings back the form with line breaks.
  const bool standsInline = inlineFlag && nContents == 1 && nComments == 0 && nCData == 0 && e->children.Count() == 0;
  Put(output, kind, line + (standsInline ? ">" : ">\r\n"));

  auto putComment = [&](XmlTextNode* t) { Put(output, kind, inner + "<!--" + t->Text() + "-->\r\n"); };
  auto putContent = [&](XmlTextNode* t) {
    if (inlineFlag)
      Put(output, kind, text(t->Text()));
    else
      Put(output, kind, inner + text(t->Text()) + "\r\n");
  };
  auto putCData = [&](XmlTextNode* t) { Put(output, kind, inner + "<![CDATA[" + t->Text() + "]]>\r\n"); };

  // The nodes are merged with the children by position: one with position p is written before
  // child p, so a comment at position 1 stands between the first and second child. Each loop stops
  // at the first node that lies further on, so the lists must be in ascending order of position.
  // What is left after the last child follows at the end: comments, then CDATA sections, then
  // contents.
  int ic = 0, it = 0, id = 0;
  if (withKids) {
    for (int i = 0; i < e->children.Count(); ++i) {
      while (ic < nComments && e->comments[ic]->position <= i) putComment(e->comments[ic++]);
      while (it < nContents && e->contents[it]->position <= i) putContent(e->contents[it++]);
      while (id < nCData && e->cdata[id]->position <= i) putCData(e->cdata[id++]);
      if (e->children[i]) XmlPrintElement(output, e->children[i], depth + 1, withChildren, escaped, kind);
    }
  }
  while (ic < nComments) putComment(e->comments[ic++]);
  while (id < nCData) putCData(e->cdata[id++]);
  while (it < nContents) putContent(e->contents[it++]);
  // In the one-line form the end tag follows the text directly, without the indent.
  Put(output, kind, (standsInline ? std::string() : indent) + "</" + text(e->name) + ">\r\n");
}

std::string XmlDocument::ToText(bool escaped) {
  std::string text;
  XmlOutput out;
  out.text = &text;
  // The two header passes enclose the root, in the order XmlPrintHeader expects. The encoding
  // named in the header is taken as it stands; only SaveToOpenFile changes it.
  XmlPrintHeader(&out, header, 0, kXmlOutText);
  if (root) XmlPrintElement(&out, root, 0, 1, escaped ? 1 : 0, kXmlOutText);
  XmlPrintHeader(&out, header, 1, kXmlOutText);
  return text;
}

int XmlDocument::SaveToOpenFile(std::FILE* file, int escaped, int mode, XmlCodecHook hook) {
  if (!file || (mode != kXmlSaveUtf8 && mode != kXmlSaveUtf16)) return 0;
  // Saving changes the document itself: a missing header is created, and its encoding is set to
  // the one written.
  if (!header) header = new XmlHeader(kXmlDefaultHeader);
  XmlOutput out;
  out.file = file;
  if (mode == kXmlSaveUtf16) {
    // The byte order mark has to be the first thing in the file, ahead of the declaration.
    if (std::fwrite("\xFF\xFE", 1, 2, file) != 2) out.failed = true;
    header->SetEncoding("UTF-16");
  } else {
    header->SetEncoding("UTF-8");
  }
  if (root) root->SwapInAll();
  // With a hook, the mode decides only the mark and the encoding named in the header. The document
  // is printed to memory, and the bytes the hook puts in its buffer are written unchanged.
  if (hook) {
    std::string text = ToText(escaped != 0);
    std::string converted(text.size() + 100, '\0');
    int n = hook(text.data(), static_cast<int>(text.size()), 0, converted.data(),
                 static_cast<int>(converted.size()), 0);
    // The count returned by the hook is held within its buffer, which is 100 bytes larger than the
    // text. A negative count is taken as 0 and writes nothing.
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) > converted.size()) n = static_cast<int>(converted.size());
    if (std::fwrite(converted.data(), 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) out.failed = true;
  } else {
    int kind = mode == kXmlSaveUtf16 ? kXmlOutUtf16File : kXmlOutFile;
    XmlPrintHeader(&out, header, 0, kind);
    if (root) XmlPrintElement(&out, root, 0, 1, escaped, kind);
    XmlPrintHeader(&out, header, 1, kind);
  }
  // Buffered data may fail to reach the file only now, so this result counts too. The file stays
  // open; closing it is up to the caller.
  if (std::fflush(file) != 0) out.failed = true;
  return out.failed ? 0 : 1;
}

int XmlDocument::Save(const char* target, int escaped, int mode, XmlCodecHook hook, size_t bufferSize) {
  if (mode == kXmlSaveNothing) return 0;
  if (mode == kXmlSaveToText) {
    // The caller's text buffer stands in place of the path; the text is
    // appended to what it holds, never beyond its size.
    if (!target) return 0;
    char* buffer = const_cast<char*>(target);
    if (bufferSize == 0) bufferSize = SizeEstimate();
    std::string text = ToText(escaped != 0);
    if (hook) {
      std::string converted(text.size() + 100, '\0');
      int n = hook(text.data(), static_cast<int>(text.size()), 0, converted.data(),
                   static_cast<int>(converted.size()), 0);
      if (n < 0) n = 0;
      if (static_cast<size_t>(n) > converted.size()) n = static_cast<int>(converted.size());
      converted.resize(static_cast<size_t>(n));
      text.swap(converted);
    }
    // In a buffer of 10 bytes holding "abc", used is 3 and 7 bytes are left, so up to 6 characters
    // fit with the terminator. A longer text is stored cut and reported as 0.
    size_t used = strnlen(buffer, bufferSize);
    if (used + 1 >= bufferSize) return 0;
    CopyBounded(text, buffer + used, bufferSize - used);
    return text.size() < bufferSize - used ? 1 : 0;
  }
  // Without a target the document is written to the path it remembers, as the profile writes do.
  const char* p = target ? target : (hasPath ? path.c_str() : nullptr);
  if (!p) return 0;
  std::FILE* f = std::fopen(p, "wb");
  if (!f) return 0;
  int ok = SaveToOpenFile(f, escaped, mode, hook);
  // fclose may still write buffered data, so its failure makes the whole save fail.
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

// -------------------------------------------------------- profile access

int XmlDocument::ReadValue(const char* section, const char* key, char* out, size_t size) {
  // -1 means that the section or the key is missing; an attribute that is present but empty gives
  // 0. XmlReadProfileString relies on the difference to choose the default.
  XmlElement* e = SectionElement(root, section);
  if (!e) return -1;
  int i = e->IndexOfAttribute(key);
  if (i < 0) return -1;
  std::string v = XmlUnescape(e->attributes[i]->value);
  // The value is copied whole or not at all: with a size of 4, "abc" is stored, while "abcd"
  // leaves the buffer untouched and returns 4. A result not below the size tells the caller that
  // it did not fit.
  if (out && v.size() < size) std::memcpy(out, v.c_str(), v.size() + 1);
  return static_cast<int>(v.size());
}

void XmlDocument::WriteValue(const char* section, const char* key, const char* value) {
  // One call covers three cases: without a key the section is removed, without a value the
  // attribute is removed, otherwise the attribute is set. A document without a root gets one named
  // "root" first.
  if (!root) root = new XmlElement(nullptr, "root", 1);
  if (!key) {
    // Without a key the section's element is removed from its parent.
    XmlElement* e = SectionElement(root, section);
    // The root itself is never removed this way.
    if (!e || e == root || !e->parent) return;
    XmlElement* p = e->parent;
    for (int i = 0; i < p->children.Count(); ++i)
      if (p->children[i] == e) {
        p->RemoveChild(i);
        break;
      }
    return;
  }
  XmlElement* e = root;
  // Walks the path one part at a time and creates what is missing, so "a\b" makes a and then b
  // inside it. An empty or missing section means the root. The path is created even when the call
  // then only removes a value.
  if (section && *section) {
    const char* s = section;
    for (;;) {
      const char* sep = std::strchr(s, '\\');
      std::string part = sep ? std::string(s, sep) : std::string(s);
      int i = e->IndexOfChild(part.c_str());
      if (i < 0) {
        e->AddChild(part.c_str());
        // Relies on AddChild placing the new element last.
        e = e->children[e->children.Count() - 1];
      } else {
        e = e->children[i];
      }
      if (!sep) break;
      s = sep + 1;
    }
  }
  int i = e->IndexOfAttribute(key);
  // A missing attribute is added empty first, so that both cases below have an index to work on;
  // without a value it is removed again at once.
  if (i < 0) {
    e->AddAttribute(key, "");
    i = e->attributes.Count() - 1;
  }
  if (value)
    e->attributes[i]->SetValue(value, 0);
  else
    e->RemoveAttribute(i);
}

int XmlDocument::RenameElement(const char* elementPath, const char* newName) {
  XmlElement* e = SectionElement(root, elementPath);
  if (!e || !newName) return 0;
  e->SetName(newName, 0);
  return 1;
}

int XmlReadProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                         size_t outSize, const char* fileName, XmlDocument* document) {
  // Without a document the file is loaded anew on each call, so many reads from one file are
  // cheaper with a document passed in.
  XmlDocument local;
  XmlDocument* d = document;
  if (!d) {
    local.Load(fileName, kXmlLoadPath, nullptr);
    d = &local;
  }
  int n = d->ReadValue(section, key, out, outSize);
  if (n >= 0) return n;
  // The default is cut to fit, unlike a value that was found, which ReadValue leaves out when it
  // is too long. In both cases the result is the full length.
  std::string def = defaultValue ? defaultValue : "";
  return static_cast<int>(CopyBounded(def, out, outSize));
}

int XmlWriteProfileString(const char* section, const char* key, const char* value, const char* fileName,
                          XmlDocument* document) {
  // Only the document in memory is changed; saving it is left to the caller.
  if (document) {
    document->WriteValue(section, key, value);
    return 1;
  }
  XmlDocument local(fileName, kXmlLoadPath);
  // A document that forgot its path is never written back, and neither is
  // one whose parse stopped at a missing end tag (writing it would drop
  // everything after that point); that, like a file that cannot be written,
  // is reported as a failure.
  if (!local.HasPath() || local.errorCode == 2) return 0;
  local.WriteValue(section, key, value);
  return local.Save(nullptr, 1, kXmlSaveUtf8, nullptr);
}

double XmlReadProfileFloat(const char* section, const char* key, double defaultValue, const char* fileName,
                           XmlDocument* document) {
  std::string def = Format("%f", defaultValue);
  char text[30] = {0};
  int n = XmlReadProfileString(section, key, def.c_str(), text, sizeof text, fileName, document);
  // Too long for the buffer, whether it was the value or the text of the default: the default is
  // returned as a number, without the rounding to six decimals that its text would bring.
  if (n >= static_cast<int>(sizeof text)) return defaultValue;
  return std::atof(text);
}

uint64_t XmlReadProfileUInt64(const char* section, const char* key, uint64_t defaultValue,
                              const char* fileName, XmlDocument* document) {
  std::string def = Format("%llu", static_cast<unsigned long long>(defaultValue));
  char text[100] = {0};
  int n = XmlReadProfileString(section, key, def.c_str(), text, sizeof text, fileName, document);
  if (n >= static_cast<int>(sizeof text)) return defaultValue;
  // Text that does not start with a number gives 0 and not the default, which stands only for a
  // missing or overlong value.
  return std::strtoull(text, nullptr, 10);
}

uint32_t XmlReadProfileUInt32(const char* section, const char* key, uint32_t defaultValue,
                              const char* fileName, XmlDocument* document) {
  std::string def = Format("%u", defaultValue);
  char text[100] = {0};
  int n = XmlReadProfileString(section, key, def.c_str(), text, sizeof text, fileName, document);
  if (n >= static_cast<int>(sizeof text)) return defaultValue;
  // Read as a signed 64-bit number and then cut to 32 bits, so a stored "-1" gives 4294967295.
  return static_cast<uint32_t>(std::strtoll(text, nullptr, 10));
}

int XmlReadProfileStringCodePage(const char* section, const char* key, const char* defaultValue, char* out,
                                 size_t outSize, unsigned codePage, const char* fileName,
                                 XmlDocument* document) {
  // The UTF-8 text can be longer than its code page form, so it is read into a buffer larger than
  // the caller's and cut only after the conversion.
  std::string buffer(outSize * 2 + 1000, '\0');
  int n = XmlReadProfileString(section, key, defaultValue, buffer.data(), buffer.size(), fileName, document);
  if (n >= static_cast<int>(buffer.size())) return n;
  std::string read(buffer.c_str());
  if (read == (defaultValue ? defaultValue : "")) return n;
  std::string converted = ToCodePage(read, codePage);
  CopyBounded(converted, out, outSize);
  return static_cast<int>(converted.size());
}

int XmlWriteProfileFloat(const char* section, const char* key, double value, const char* fileName,
                         XmlDocument* document) {
  // The longest double in this format has a sign, 309 digits, a point and 6 decimals, 317
  // characters in all, so it fits.
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return XmlWriteProfileString(section, key, text, fileName, document);
}

int XmlWriteProfileUInt64(const char* section, const char* key, uint64_t value, const char* fileName,
                          XmlDocument* document) {
  return XmlWriteProfileString(section, key, Format("%llu", static_cast<unsigned long long>(value)).c_str(),
                               fileName, document);
}

int XmlWriteProfileUInt32(const char* section, const char* key, uint32_t value, const char* fileName,
                          XmlDocument* document) {
  return XmlWriteProfileString(section, key, Format("%u", value).c_str(), fileName, document);
}

int XmlWriteProfileStringUtf16(const char* section, const char* key, const char16_t* value,
                               const char* fileName, XmlDocument* document) {
  // A missing value is passed on as such, because it removes the attribute instead of storing an
  // empty text.
  if (!value) return XmlWriteProfileString(section, key, nullptr, fileName, document);
  size_t n = 0;
  while (value[n]) ++n;
  return XmlWriteProfileString(section, key, XmlUtf16ToUtf8(value, n).c_str(), fileName, document);
}

int XmlWriteProfileStringSystem(const char* section, const char* key, const char* value,
                                const char* fileName, XmlDocument* document) {
  // The system's 8-bit code page is UTF-8 here: the text is stored as it is.
  return XmlWriteProfileString(section, key, value, fileName, document);
}

int XmlListChildNames(const char* section, const char* fileName, std::vector<std::string>* names) {
  XmlDocument d(fileName, kXmlLoadPath);
  XmlElement* e = SectionElement(d.root, section);
  if (!e) return 0;
  // Names are added behind what the vector already holds, and without a vector the children are
  // just counted. A missing section gives 0, like one without children.
  int count = 0;
  for (XmlElement* c : e->children.Items()) {
    if (!c) continue;
    if (names) names->push_back(c->Name(false));
    ++count;
  }
  return count;
}

int XmlListAttributes(const char* section, const char* fileName,
                      std::vector<std::pair<std::string, std::string>>* attributes) {
  XmlDocument d(fileName, kXmlLoadPath);
  XmlElement* e = SectionElement(d.root, section);
  if (!e) return 0;
  for (XmlAttribute* a : e->attributes.Items())
    if (attributes) attributes->emplace_back(a->Name(false), a->Value(false));
  return e->attributes.Count();
}

int XmlRenameProfileElement(const char* elementPath, const char* newName, const char* fileName) {
  // The rename is saved like a profile write, so that it has a lasting effect.
  XmlDocument d(fileName, kXmlLoadPath);
  // The rename comes last in the condition, so it is tried only on a document that may be written
  // back; an unknown path also ends here, without touching the file.
  if (!d.HasPath() || d.errorCode == 2 || !d.RenameElement(elementPath, newName)) return 0;
  return d.Save(nullptr, 1, kXmlSaveUtf8, nullptr);
}
