// What a stream server makes of a client request datagram, read with
// independent oracles: the password digest by OpenSSL's MD5, the outer XML
// by libxml2, the body deciphered with the key the server derives.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/message_cipher.h"
#include "xml_oracle.h"

namespace srvoracle {

// The server's password digest of a password (MD5 in lower-case hex).
inline std::string OpenSslMd5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// What a stream server makes of a request datagram: the prefix stripped,
// the outer XML parsed, the body deciphered with the password digest and
// time 0.
struct Received {
  bool prefixed = false;
  std::string rest;  // after the prefix
  xmloracle::Document outer;
  std::string body;  // deciphered, padding removed
};

inline Received ReadRequest(const std::string& datagram, const std::string& digest) {
  Received r;
  const std::string prefix = "QUELLVANE_TRANSPORT_CLIENT_REQUEST";
  r.prefixed = datagram.compare(0, prefix.size(), prefix) == 0;
  if (!r.prefixed) return r;
  r.rest = datagram.substr(prefix.size());
  if (r.rest.empty()) return r;
  r.outer = xmloracle::Parse(r.rest);
  const xmloracle::Element* e = r.outer.Find("encrypted");
  if (!e) return r;
  const int64_t zero = 0;
  r.body = xmloracle::WithoutPadding(DecryptMessage(e->Attr("enc_data").c_str(), digest.c_str(), &zero));
  return r;
}

}  // namespace srvoracle
