// The server's side of Digest authentication (RFC 2617 and RFC 7616, MD5 and
// MD5-sess, qop auth and auth-int), written for the tests with OpenSSL's MD5:
// reads an Authorization or Proxy-Authorization header and checks its
// response value.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <string>

namespace digest {

inline std::string Md5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// The value of the header line named name in a request, or empty.
inline std::string HeaderValue(const std::string& request, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = request.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  return request.substr(start, request.find("\r\n", start) - start);
}

// The parameters of "Digest a=b, c=\"d\"" (quoted values unquoted).
inline std::map<std::string, std::string> Parameters(const std::string& value) {
  std::map<std::string, std::string> params;
  size_t i = value.find(' ');
  while (i != std::string::npos && i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
    const size_t eq = value.find('=', i);
    if (eq == std::string::npos) break;
    const std::string name = value.substr(i, eq - i);
    std::string v;
    i = eq + 1;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\') ++i;
        v += value[i];
      }
      ++i;
    } else {
      const size_t end = value.find(',', i);
      v = value.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end;
    }
    params[name] = v;
  }
  return params;
}

struct Expected {
  std::string user, password, realm, nonce, method, uri;
  std::string body;  // for auth-int
};

// True when the header value answers the challenge for these credentials.
inline bool Verify(const std::string& value, const Expected& e, std::string* why = nullptr) {
  if (value.rfind("Digest ", 0) != 0) {
    if (why) *why = "not Digest: " + value;
    return false;
  }
  auto p = Parameters(value);
  if (p["username"] != e.user || p["realm"] != e.realm || p["nonce"] != e.nonce || p["uri"] != e.uri) {
    if (why) *why = "wrong username, realm, nonce or uri: " + value;
    return false;
  }
  std::string ha1 = Md5(e.user + ":" + e.realm + ":" + e.password);
  const std::string algorithm = p.count("algorithm") ? p["algorithm"] : "MD5";
  if (algorithm == "MD5-sess") ha1 = Md5(ha1 + ":" + e.nonce + ":" + p["cnonce"]);
  const std::string qop = p["qop"];
  const std::string ha2 =
      qop == "auth-int" ? Md5(e.method + ":" + e.uri + ":" + Md5(e.body)) : Md5(e.method + ":" + e.uri);
  const std::string expected = qop.empty() ? Md5(ha1 + ":" + e.nonce + ":" + ha2)
                                           : Md5(ha1 + ":" + e.nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" +
                                                 qop + ":" + ha2);
  if (p["response"] != expected) {
    if (why) *why = "response " + p["response"] + " where " + expected + " was due: " + value;
    return false;
  }
  return true;
}

}  // namespace digest
