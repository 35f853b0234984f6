// The key store: keys, values and their names, and its file written and
// read back (with the texts a line-based file could break on).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/key_store.h"
#include "tests/support/temp_folder.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Binary mode keeps carriage returns and other bytes as they are on disk, so the comparisons below
// are byte for byte. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KeyStore, KeysAndValuesByName) {
  platform::KeyStore store;
  EXPECT_TRUE(store.CreateKey("Software\\Quellvane\\\\Player\\"));  // empty names skipped
  EXPECT_TRUE(store.KeyExists("software\\QUELLVANE\\player"));       // any case
  EXPECT_FALSE(store.KeyExists("Software\\Other"));
  EXPECT_TRUE(store.SetValue("Software\\Quellvane", "b", "2"));
  EXPECT_TRUE(store.SetValue("Software\\Quellvane", "A", "1"));
  EXPECT_TRUE(store.SetValue("Software\\Quellvane", "B", "3"));  // the same value as "b"
  // Setting "B" replaced the value of "b" in place: the first spelling and position stay, only the
  // text goes from 2 to 3. The list is in order of first setting, not sorted, so "b" precedes "A".
  EXPECT_EQ(store.Values("Software\\Quellvane"), (Values{{"b", "3"}, {"A", "1"}}));
  EXPECT_EQ(store.SubKeys("Software\\Quellvane"), std::vector<std::string>{"Player"});
  std::string v;
  EXPECT_FALSE(store.GetValue("Software\\Quellvane", "c", &v));
  EXPECT_FALSE(store.GetValue("Nowhere", "a", &v));
  // The value was stored as "A", so deletion ignores case too; the second call finds nothing and
  // returns false.
  EXPECT_TRUE(store.DeleteValue("Software\\Quellvane", "a"));
  EXPECT_FALSE(store.DeleteValue("Software\\Quellvane", "a"));
  // A name with a control character is no key name.
  EXPECT_FALSE(store.CreateKey("Bad\nName"));
  EXPECT_FALSE(store.SetValue("Bad\x01", "v", "x"));
  // Deleting a key takes the keys below it along, so Player is gone as well.
  EXPECT_TRUE(store.DeleteKey("SOFTWARE\\quellvane"));
  EXPECT_FALSE(store.KeyExists("Software\\Quellvane\\Player"));
  EXPECT_EQ(store.SubKeys("Software"), std::vector<std::string>{});
  EXPECT_FALSE(store.DeleteKey("Software\\Quellvane"));
}

TEST(KeyStore, TheFileKeepsEveryTextAndSkipsWhatItCannotRead) {
  const std::string path = qvtest::ProcessTempFolder() + "keys.txt";
  std::remove(path.c_str());
  // The NUL is appended as a character because a string built from a literal ends at the first
  // NUL, which would drop "after".
  const std::string odd = std::string("line one\nline \"two\"\r\t\\end\x7F\x01 caf\xC3\xA9 [x]=\"y\"") + '\0' + "after";
  {
    platform::KeyStore store(path);
    store.SetValue("", "at the root", "r");
    store.SetValue("A [1]\\B \"q\"", "name \"with\" = and \\", odd);
    store.SetValue("A [1]", "", "default value");
    store.CreateKey("A [1]\\Empty");
    ASSERT_TRUE(store.Save());
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Names and values are escaped: quotes and backslashes get a backslash, control bytes and 0x7F
  // become \x and two hex digits (a newline, byte 10, is \x0A), while UTF-8 bytes stay raw. Key
  // names in the headers are not escaped, so a header's name runs to the line's last bracket, as
  // in [A [1]].
  EXPECT_EQ(ReadAll(path),
            "[]\n\"at the root\"=\"r\"\n"
            "[A [1]]\n\"\"=\"default value\"\n"
            "[A [1]\\B \"q\"]\n\"name \\\"with\\\" = and \\\\\"=\"line one\\x0Aline \\\"two\\\"\\x0D\\x09\\\\end\\x7F\\x01 "
            "caf\xC3\xA9 [x]=\\\"y\\\"\\x00after\"\n"
            "[A [1]\\Empty]\n");
  platform::KeyStore back(path);
  std::string v;
  ASSERT_TRUE(back.GetValue("A [1]\\B \"q\"", "name \"with\" = and \\", &v));
  EXPECT_EQ(v, odd);
  ASSERT_TRUE(back.GetValue("", "at the root", &v));
  EXPECT_EQ(v, "r");
  EXPECT_TRUE(back.KeyExists("A [1]\\Empty"));
  EXPECT_EQ(back.ToText(), ReadAll(path));

  // Lines that are no value of a key are skipped, the rest is read.
  {
    std::ofstream out(path, std::ios::binary);
    // Rejected in turn: no key yet, no quoted pair, no closing quote, bad hex digits, blanks
    // around the equals sign, text after the closing quote. Only "a" and "f" remain, the latter
    // despite its carriage return.
    out << "\"before any key\"=\"x\"\n[K]\nnot a value\n\"a\"=\"1\"\n\"b\"=\"unended\n\"c\"=\"\\xZZ\"\n"
        << "\"d\" = \"spaced\"\n\"e\"=\"2\"trailing\n\"f\"=\"3\"\r\n";
  }
  platform::KeyStore partial(path);
  EXPECT_EQ(partial.Values("K"), (Values{{"a", "1"}, {"f", "3"}}));
  // A value ahead of the first header is dropped, not given to the root key, which needs its own
  // [] line.
  EXPECT_TRUE(partial.Values("").empty());
  // A file that cannot be written: Save says so.
  platform::KeyStore unwritable(qvtest::ProcessTempFolder() + "no-such-folder/keys.txt");
  unwritable.SetValue("K", "a", "1");
  EXPECT_FALSE(unwritable.Save());
}

}  // namespace
