// A folder of this test process's own under /tmp, made at first use and
// removed when the process ends. Fixed file names under /tmp would be shared
// with any other copy of the suite running on the same machine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qvtest {

// The folder's path, ending in '/'.
inline const std::string& ProcessTempFolder() {
  static const struct Folder {
    std::string path;
    Folder() {
      char tmpl[] = "/tmp/qv-test-XXXXXX";
      const char* made = mkdtemp(tmpl);
      path = std::string(made ? made : "/tmp") + "/";
    }
    ~Folder() {
      if (path != "/tmp/") {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    }
  } folder;
  return folder.path;
}

}  // namespace qvtest
