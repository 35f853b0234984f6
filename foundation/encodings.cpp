/*
 * Converts bytes to text and back: base64 in both directions, and a two-letters-per-byte form that
 * is only written. Both base64 decoders share one template and differ in the container it appends
 * to. Decoding reports no error: it stops at the first character without a 6-bit value and returns
 * what it has so far.
 */
#include "foundation/encodings.h"

#include <cstring>

namespace {
// The padding character stands last and is never a value.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const char kNibbleLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // '=' ends up here too, so IsBase64Char rejects the padding character although the alphabet
  // string holds it.
  return -1;
}

// Shared decoder: appends the decoded bytes to out.
template <typename Out>
void DecodeInto(const char* text, Out& out) {
  if (!text) return;
  unsigned char group[4];
  int n = 0;
  for (const char* p = text; *p && *p != '=' && IsBase64Char(*p); ++p) {
    group[n++] = static_cast<unsigned char>(Base64Value(*p));
    if (n == 4) {
      // "TWFu" has the values 19, 22, 5, 46 and gives 77, 97, 110 ("Man"). The casts drop the high
      // bits that went into the byte before.
      out.push_back(static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2)));
      out.push_back(static_cast<unsigned char>((group[2] << 6) | group[3]));
      n = 0;
    }
  }
  // A final group of two or three characters yields one or two bytes; a
  // single leftover character carries fewer than 8 bits and yields nothing.
  if (n >= 2) out.push_back(static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4)));
  if (n == 3) out.push_back(static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2)));
}
}  // namespace

bool IsBase64Char(char c) { return Base64Value(c) >= 0; }

std::string Base64Encode(const void* bytes, size_t length) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  size_t rest = length - i;
  // One byte left over, "M", becomes "TQ=="; two, "Ma", become "TWE=".
  if (rest > 0) {
    unsigned v = b[i] << 16;
    if (rest == 2) v |= b[i + 1] << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(const char* text) {
  std::string out;
  DecodeInto(text, out);
  return out;
}

std::vector<unsigned char> Base64DecodeBytes(const char* text, int* outLength) {
  std::vector<unsigned char> out;
  out.reserve(text ? std::strlen(text) + 1 : 1);
  DecodeInto(text, out);
  if (outLength) *outLength = static_cast<int>(out.size());
  return out;
}

std::string EncodeNibbleLetters(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so the shift yields 0..15 for bytes from 0x80 up as well. 0x4B becomes "LE".
  for (unsigned char c : bytes) {
    out += kNibbleLetters[c & 15];
    out += kNibbleLetters[c >> 4];
  }
  return out;
}
