/*
 * Compares, checks and converts pieces of HTTP text, byte by byte and without regard to locale.
 * Case folding covers ASCII letters only, and the prefix and list searches build on the same
 * comparison. Trimming narrows a view and copies nothing, so its result lives only as long as the
 * caller's text. The Base64 pair fills caller buffers and returns a length or -1.
 */
#include "utility/http_text.h"

#include <cstring>

#include "utility/http_client.h"

namespace {
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

bool HasControl(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
  // below 0x20.
  for (char c : text)
    if ((uint8_t(c) < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

bool ListHasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EqualsNoCase(TrimBlanks(list.substr(0, comma)), token)) return true;
    // Without this break, npos + 1 would wrap to 0, remove nothing and repeat the last item
    // forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool IsHostName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    // Checked after each digit: with max 255, "256" goes 2, 25, 256 and fails, leaving *value
    // untouched.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

int HttpBase64Encode(const void* data, int length, char* out, int outSize) {
  if (length < 0 || (length > 0 && data == nullptr) || out == nullptr) return -1;
  const std::string text = Base64<std::string>(std::string_view(static_cast<const char*>(data), size_t(length)));
  // The extra 1 is for the NUL, which the returned length leaves out: 3 bytes need outSize 5 and
  // return 4.
  if (outSize < 0 || text.size() + 1 > size_t(outSize)) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return int(text.size());
}

int HttpBase64Decode(const char* text, unsigned char* out, int outSize) {
  if (text == nullptr || out == nullptr || outSize < 0) return -1;
  if (text[0] == '+' && text[1] == ' ') text += 2;
  uint32_t bits = 0;
  int held = 0, n = 0;
  for (; *text && *text != '\r' && *text != '='; ++text) {
    const char c = *text;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return -1;
    bits = (bits << 6) | uint32_t(v);
    held += 6;
    // At most one byte is ready per character, and held counts the low bits not yet written.
    // "TWE=" writes after W (12 bits, 4 left) and after E (10 bits, 2 left); the last 2 bits are
    // dropped and 2 is returned.
    if (held >= 8) {
      held -= 8;
      if (n >= outSize) return -1;
      out[n++] = uint8_t(bits >> held);
    }
  }
  return n;
}
