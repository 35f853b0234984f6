// Message cipher: RC6 (32-bit words, 20 rounds, 16-byte key) in ECB mode over
// the message zero-padded to whole 16-byte blocks, carried as base64. The key
// is built from a key text and a 32-bit time value, so a peer that knows the
// key text can decipher a message of a known time or search a window of
// times around its own clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kRc6Rounds = 20;
constexpr int kRc6RoundKeys = 2 * kRc6Rounds + 4;  // 44

struct Rc6Key {
  uint32_t s[kRc6RoundKeys];
};

// RC6 key schedule over four key words (a 16-byte key read little-endian).
void Rc6ExpandKey(const uint32_t words[4], Rc6Key* key);
// Builds the four key words from the key text (first 16 bytes, each byte
// sign-extended before it is placed) plus the time value, and expands them.
void BuildMessageKey(const char* keyText, uint32_t time, Rc6Key* key);

// Enciphers or deciphers count 16-byte blocks in place, each on its own.
void Rc6EncryptBlocks(uint8_t* blocks, size_t count, const Rc6Key& key);
void Rc6DecryptBlocks(uint8_t* blocks, size_t count, const Rc6Key& key);

// Copies the text into whole zero-padded blocks and enciphers them with the
// key of (keyText, time); returns the blocks (length a multiple of 16).
std::string EncryptWithKeyText(const std::string& text, const char* keyText, uint32_t time);
// Deciphers count blocks in place with the key of (keyText, time).
void DecryptWithKeyText(uint8_t* blocks, size_t count, const char* keyText, uint32_t time);

// True when the 16 bytes equal the start of an XML declaration
// ("<?xml version=\"1.0\" encoding").
bool IsDeclarationBlock(const uint8_t* block);

// Base64 of the enciphered, zero-padded text. time: the time value (its low
// 32 bits count), or null for the current time in seconds.
std::string EncryptMessage(const std::string& text, const char* keyText, const int64_t* time);
// The deciphered text (zero padding included), or an empty text. Without a
// time, tries the current time +2 down to -27 seconds and keeps the first
// key whose first block deciphers to an XML declaration.
std::string DecryptMessage(const char* base64Text, const char* keyText, const int64_t* time);
