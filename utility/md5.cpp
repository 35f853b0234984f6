/*
 * Hashes the parts piece by piece in one MD5 context, so the joined text is never built.
 */
#include "utility/md5.h"

#include <string.h>

void Md5HexOfJoined(std::initializer_list<std::string_view> parts, char out[33]) {
  platform::Md5Context context;
  platform::Md5Init(&context);
  bool first = true;
  for (std::string_view part : parts) {
    // Empty parts keep their separator: "a", "", "b" hashes as "a::b".
    if (!first) platform::Md5Update(&context, ":", 1);
    platform::Md5Update(&context, part.data(), part.size());
    first = false;
  }
  uint8_t digest[16];
  platform::Md5Final(&context, digest);
  platform::Md5HexInto(digest, out);
  explicit_bzero(digest, sizeof digest);
}
