// A small hierarchical key store: keys named by backslash-separated paths
// ("Software\\Quellvane\\Quellvane Media Player"), each holding named text
// values and subkeys, kept in memory and, when it has a file, saved to it as
// a whole. It stands where the system keeps data in the registry.
//
// Key and value names compare without regard to case, as registry names do,
// and keep the spelling they were created with. Subkeys and values keep
// their creation order. An empty path component is skipped ("A\\\\B" is
// "A\\B"); a name with a control character is refused.
//
// The file is text, one key per "[path]" line with its values below it as
// "name"="value" lines; a backslash, a double quote and every control
// character of a value or value name are escaped (\\, \", \xHH).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class KeyStore {
 public:
  // In memory only: Save writes nothing and succeeds.
  KeyStore();
  // Kept in the file at path: what it holds is loaded now (a missing file
  // is an empty store; lines that cannot be read are skipped).
  explicit KeyStore(std::string path);
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  const std::string& Path() const { return path_; }

  // Makes the key and every key above it that is missing; false for a name
  // that cannot be a key name.
  bool CreateKey(const std::string& path);
  bool KeyExists(const std::string& path) const;
  // Removes the key with its values and subkeys; false when there is none.
  bool DeleteKey(const std::string& path);
  // Sets a value of the key (the key made when missing).
  bool SetValue(const std::string& path, const std::string& name, const std::string& value);
  // The value, or false when the key or the value is missing.
  bool GetValue(const std::string& path, const std::string& name, std::string* value) const;
  bool DeleteValue(const std::string& path, const std::string& name);
  // The names of the key's subkeys and its values, in creation order (empty
  // when the key is missing).
  std::vector<std::string> SubKeys(const std::string& path) const;
  std::vector<std::pair<std::string, std::string>> Values(const std::string& path) const;

  // Writes the whole store to its file (replaced at once, readable by its
  // owner only when it is created); true when written or in memory only.
  bool Save() const;
  // The store as the file holds it.
  std::string ToText() const;

 private:
  struct Node;
  Node* Find(const std::string& path) const;
  Node* Make(const std::string& path);
  void Load(const std::string& text);

  std::string path_;
  std::unique_ptr<Node> root_;
};

// Joins key path parts with backslashes.
std::string KeyPath(const std::vector<std::string>& parts);

}  // namespace platform
