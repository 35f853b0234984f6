/*
 * Turns a text into a prefixed base64 blob and back. UserKey supplies the key from disk, Crypt
 * XORs the text with an MD5 key stream, and Tag computes check bytes over the plain text.
 * ProtectForUser lays out nonce, tag and encrypted text in that order; UnprotectForUser takes the
 * same layout apart, decrypts, and hands the result over only if the recomputed tag matches. The
 * key file is read again on each call, so once it is lost or replaced, earlier texts no longer
 * open.
 */
#include "foundation/user_protect.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/settings.h"

namespace {

constexpr char kPrefix[] = "qvp1:";
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 8;

bool RandomBytes(uint8_t* out, size_t n) {
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on until the buffer is full.
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= size_t(got);
  }
  return true;
}

// The user's key: read from the key file, made when there is none. The file
// is the user's own and readable by nobody else.
bool UserKey(uint8_t key[kKeySize]) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> g(mutex);
  const std::string path = SettingsFolder() + "qvn_user.key";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    struct stat st;
    const bool own = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    const bool read = own && ::read(fd, key, kKeySize) == ssize_t(kKeySize);
    ::close(fd);
    if (!own) LogLine("%s is not this user's own file (or others may read it): it is not used", path.c_str());
    return read;
  }
  // Only a missing file leads to a new key. Any other open error fails the call, because a new key
  // could not open the texts protected with the old one.
  if (errno != ENOENT || !RandomBytes(key, kKeySize)) return false;
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Another process made it meanwhile: use that one.
    if (errno == EEXIST) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      const bool read = fd >= 0 && ::read(fd, key, kKeySize) == ssize_t(kKeySize);
      if (fd >= 0) ::close(fd);
      return read;
    }
    LogLine("Cannot create %s (%s): stored passwords are not kept", path.c_str(), std::strerror(errno));
    return false;
  }
  // The key is flushed to disk before a text is protected with it. A partly written file is
  // removed; left in place, its short length would fail every later read.
  const bool written = ::write(fd, key, kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) ::unlink(path.c_str());
  return written;
}

// Key stream: MD5(key, nonce, block number) for each 16 bytes.
void Crypt(const uint8_t* key, const uint8_t* nonce, const uint8_t* in, uint8_t* out, size_t n) {
  // A 20-byte text takes 16 bytes from block 0 and 4 from block 1. As this is XOR, the same call
  // encrypts and decrypts.
  for (size_t block = 0; block * 16 < n; ++block) {
    Md5 md5;
    md5.Update(key, kKeySize);
    md5.Update(nonce, kNonceSize);
    const uint32_t b = uint32_t(block);
    md5.Update(&b, sizeof b);
    md5.Finalize();
    for (size_t i = 0; i < 16 && block * 16 + i < n; ++i) out[block * 16 + i] = in[block * 16 + i] ^ md5.Digest()[i];
  }
}

void Tag(const uint8_t* key, const uint8_t* nonce, const std::string& plain, uint8_t tag[kTagSize]) {
  Md5 md5;
  md5.Update("tag", 3);
  md5.Update(key, kKeySize);
  md5.Update(nonce, kNonceSize);
  md5.Update(plain.data(), plain.size());
  md5.Finalize();
  std::memcpy(tag, md5.Digest(), kTagSize);
}

}  // namespace

std::string ProtectForUser(const std::string& plain) {
  uint8_t key[kKeySize];
  if (!UserKey(key)) return std::string();
  std::vector<uint8_t> blob(kNonceSize + kTagSize + plain.size());
  if (!RandomBytes(blob.data(), kNonceSize)) return std::string();
  Tag(key, blob.data(), plain, blob.data() + kNonceSize);
  Crypt(key, blob.data(), reinterpret_cast<const uint8_t*>(plain.data()), blob.data() + kNonceSize + kTagSize,
        plain.size());
  return kPrefix + Base64Encode(blob.data(), blob.size());
}

bool IsProtectedText(const std::string& text) { return text.rfind(kPrefix, 0) == 0; }

bool UnprotectForUser(const std::string& text, std::string* plain) {
  if (!IsProtectedText(text)) return false;
  int length = 0;
  const std::vector<unsigned char> blob = Base64DecodeBytes(text.c_str() + sizeof kPrefix - 1, &length);
  // Anything shorter than nonce plus tag (20 bytes) must go here, or the size subtraction below
  // would wrap.
  if (length < int(kNonceSize + kTagSize) || size_t(length) > blob.size()) return false;
  uint8_t key[kKeySize];
  if (!UserKey(key)) return false;
  std::string out(size_t(length) - kNonceSize - kTagSize, '\0');
  Crypt(key, blob.data(), blob.data() + kNonceSize + kTagSize, reinterpret_cast<uint8_t*>(out.data()), out.size());
  uint8_t tag[kTagSize];
  Tag(key, blob.data(), out, tag);
  if (std::memcmp(tag, blob.data() + kNonceSize, kTagSize) != 0) return false;
  *plain = std::move(out);
  return true;
}
