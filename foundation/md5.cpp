/*
 * Wraps the platform's MD5 routines in an object that goes from open to finalised, and back only
 * through Reset. While it is open the hex form is empty, so streaming it prints nothing.
 */
#include "foundation/md5.h"

#include <cstring>

Md5::Md5() { Reset(); }

Md5::Md5(const std::string& text) {
  Reset();
  Update(text.data(), text.size());
  Finalize();
}

void Md5::Reset() {
  finalized_ = false;
  platform::Md5Init(&context_);
  // Digest() can be read before Finalize and then shows these zeros.
  std::memset(digest_, 0, sizeof digest_);
}

void Md5::Update(const void* bytes, size_t length) {
  if (finalized_) return;
  platform::Md5Update(&context_, bytes, length);
}

// The buffer and the length are cleared with the rest of the context.
void Md5::Finalize() {
  if (finalized_) return;
  platform::Md5Final(&context_, digest_);
  finalized_ = true;
}

std::string Md5::HexDigest() const { return finalized_ ? platform::Md5ToHex(digest_) : std::string(); }

std::ostream& operator<<(std::ostream& out, const Md5& md5) { return out << md5.HexDigest(); }

std::string Md5Hex(const std::string& text) { return Md5(text).HexDigest(); }

bool IsMd5Hex(const std::string& text) {
  // Capital hex digits fail, in line with HexDigest's lower-case output.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
