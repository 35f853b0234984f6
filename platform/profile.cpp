/*
 * Reads and edits INI text by going through the whole file line by line on each call; nothing is
 * cached between calls. SectionOf and EntryOf decide what a line is, and the section test comes
 * first. A write changes or inserts one line in the list from ReadLines, then hands the joined
 * text to ReplaceFile, which other code can also use for any file body.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

// A file that cannot be opened gives no lines, which leads readers to the default and makes a
// write start from nothing.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The section a line opens ("[name]"), or false.
bool SectionOf(const std::string& line, std::string* name) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = Trim(t.substr(1, t.size() - 2));
  return true;
}

// The key and value of a "key=value" line, or false.
bool EntryOf(const std::string& line, std::string* key, std::string* value) {
  // The first equals sign divides the line, so "a=b=c" has the key "a" and the value "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  const std::string t = Trim(line);
  // A line starting with ";" is a comment, even when it contains an equals sign.
  if (t.empty() || t[0] == ';') return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

std::string GetProfileText(const std::string& path, const std::string& section, const std::string& key,
                           const std::string& defaultValue, size_t maxLength) {
  bool inSection = false;
  for (const std::string& line : ReadLines(path)) {
    std::string name, k, v;
    if (SectionOf(line, &name)) {
      // Set anew at each header, so the next section with another name ends the search in this
      // one.
      inSection = SameName(name, section);
    } else if (inSection && EntryOf(line, &k, &v) && SameName(k, key)) {
      return v.substr(0, maxLength);
    }
  }
  return defaultValue.substr(0, maxLength);
}

bool WriteProfileText(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value) {
  // These characters would let the entry break into several lines, or be read back with another
  // key or as a header.
  if (value.find_first_of("\r\n") != std::string::npos || key.find_first_of("=\r\n[]") != std::string::npos)
    return false;
  std::vector<std::string> lines = ReadLines(path);
  const std::string entry = key + "=" + value;
  int sectionStart = -1;
  // Just after the section's last line that is not blank, so a new key goes above the blank lines
  // before the next header. With the header at 3, an entry at 4 and a blank at 5, it is 5.
  int insertAt = -1;
  bool written = false;
  for (size_t k = 0; k < lines.size() && !written; ++k) {
    std::string name, ek, ev;
    if (SectionOf(lines[k], &name)) {
      if (sectionStart >= 0) break;  // the section ended without the key
      if (SameName(name, section)) sectionStart = int(k), insertAt = int(k) + 1;
    } else if (sectionStart >= 0) {
      if (EntryOf(lines[k], &ek, &ev) && SameName(ek, key)) {
        lines[k] = entry;
        written = true;
      } else if (!Trim(lines[k]).empty()) {
        insertAt = int(k) + 1;
      }
    }
  }
  if (!written) {
    if (sectionStart < 0) {
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    } else {
      // insertAt is at least 1 past the header here, since both were set together.
      lines.insert(lines.begin() + insertAt, entry);
    }
  }
  std::ostringstream text;
  for (const std::string& line : lines) text << line << '\n';
  return ReplaceFile(path, text.str());
}

bool ReplaceFile(const std::string& path, const std::string& body) {
  // A reader in another process sees either the old file or the new one.
  const std::string temp = path + ".tmp";
  struct stat st;
  // The rename puts a new file in place of the old, so the old permission bits are asked for when
  // the temporary file is created.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A partial write, as on a full disk, counts as a failure, so a cut-off body never replaces the
  // file.
  const bool ok = ::write(fd, body.data(), body.size()) == ssize_t(body.size());
  ::close(fd);
  // The temporary file lies in the same folder, so rename stays within one file system and swaps
  // the name in one step. On failure the old file is left untouched.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
