// The MD5 digests that Digest authentication needs, over the digest of
// platform/md5.h.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/md5.h"

// The hex digest of the texts joined with ':' between them, into out (32
// digits and a NUL); nothing of the texts stays behind in memory.
void Md5HexOfJoined(std::initializer_list<std::string_view> parts, char out[33]);
