// Base64 (standard alphabet with '=' padding, no line breaks) and the
// nibble-letter encoding (two capital letters A..P per byte).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Four characters per three bytes, the last group padded with '='; empty for
// length 0.
std::string Base64Encode(const void* bytes, size_t length);
// Decodes up to the end of the text, the first '=' or the first character
// that is not a letter, digit, '+' or '/'; what follows is ignored.
std::string Base64Decode(const char* text);
// As Base64Decode, into a new buffer of the text's length plus one byte;
// outLength receives the decoded count.
std::vector<unsigned char> Base64DecodeBytes(const char* text, int* outLength);
bool IsBase64Char(char c);
// Each byte (unsigned) becomes the letter of its low four bits, then the
// letter of its high four bits.
std::string EncodeNibbleLetters(const std::string& bytes);
