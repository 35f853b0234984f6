// MD5 digest (RFC 1321) as an incremental object, its hex form and the
// test for a text that already is a hex digest. The digest itself is
// platform/md5.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/md5.h"

class Md5 {
 public:
  Md5();                            // empty digest
  explicit Md5(const std::string& text);  // digest of the text's bytes, finalised
  void Reset();
  // Adds bytes; ignored once finalised.
  void Update(const void* bytes, size_t length);
  // Pads and completes the digest; a second call changes nothing.
  void Finalize();
  // 32 lower-case hex digits, or an empty text before Finalize.
  std::string HexDigest() const;
  const uint8_t* Digest() const { return digest_; }
  bool Finalized() const { return finalized_; }

 private:
  bool finalized_;
  platform::Md5Context context_;  // state words, byte count and open block
  uint8_t digest_[16];
};

std::ostream& operator<<(std::ostream& out, const Md5& md5);

std::string Md5Hex(const std::string& text);
// True when the text has exactly 32 characters, each 0-9 or a-f.
bool IsMd5Hex(const std::string& text);
