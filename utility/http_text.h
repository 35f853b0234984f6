// Text helpers of the HTTP client: case-insensitive comparison, tokens and
// token lists, number parsing with bounds, Base64, and a string type for
// secrets whose memory is wiped whenever it is given back.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

// A string for passwords and what is derived from them: its heap buffers are
// wiped when freed; WipeSecret also wipes a short string held in place.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
inline void WipeSecret(SecretString& s) {
  explicit_bzero(s.data(), s.capacity());
  s.clear();
}

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Blanks and tabs removed at both ends.
std::string_view TrimBlanks(std::string_view text);
// A token of RFC 7230 (header names, scheme and parameter names).
bool IsTokenChar(char c);
bool IsToken(std::string_view text);
// True when the text holds a byte below 0x20 (other than a tab) or 0x7F.
bool HasControl(std::string_view text);
// Whether a comma-separated list holds the token (without regard to case).
bool ListHasToken(std::string_view list, std::string_view token);
// Host names as this client takes them: letters, digits, '-', '.' and '_'.
bool IsHostName(std::string_view name);
// A decimal number of digits only (no sign, no blanks), at most max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* value);

// Base64 of the bytes, standard alphabet with '=' padding.
template <typename String>
String Base64(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  String out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (n > 1) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (n > 2) v |= uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}
