// Helpers shared by the XML and settings tests: a private temporary folder
// and whole-file reads and writes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace xmltest {

// Makes a folder when constructed and deletes it with its contents when destroyed, so the object
// must outlive every use of its files.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char name[] = "/tmp/qv_xml_XXXXXX";
    path_ = mkdtemp(name);
    // File() joins by plain concatenation and relies on this slash.
    path_ += '/';
  }
  ~TempFolder() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cleanup of %s failed\n", path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, just as an empty file does; Exists() tells a
// missing one apart.
inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces earlier contents; the stream closes on return, so a following ReadAll() sees the bytes.
inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace xmltest
