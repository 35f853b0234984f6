// Profile entries in an INI file ("[section]" lines, then "key=value"
// lines), read and written as the Windows profile functions do: section and
// key names compare without regard to case, a missing file, section or key
// gives the default, and a write keeps every other line of the file.
#pragma once

#include <string>

namespace platform {

// The value of key in section, with blanks around it removed, or
// defaultValue; at most maxLength characters (the rest is cut).
std::string GetProfileText(const std::string& path, const std::string& section, const std::string& key,
                           const std::string& defaultValue, size_t maxLength = 1023);
// Sets key in section (both created when missing); the file is replaced as a
// whole and readable by its owner only when it is created. False when it
// cannot be written. A value with a line break is refused.
bool WriteProfileText(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value);
// Replaces the file's contents as a whole (a new file is readable by its
// owner only); false when it cannot be written.
bool ReplaceFile(const std::string& path, const std::string& body);

}  // namespace platform
