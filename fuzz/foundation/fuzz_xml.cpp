// Fuzz target of the XML library and the settings store. The input is read
// as an XML text (loaded, printed, reloaded, queried, copied, merged, sorted)
// and as the settings file: the store opens it, writes a value and is opened
// again. Beside the sanitizers it checks what the program relies on:
// - no tree is deeper than the parser's bound;
// - a value the store writes reads back, at once and after reopening;
// - a save keeps every setting the file held.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/xml_document.h"
#include "foundation/test_hooks.h"

namespace {

std::string g_folder;
constexpr int kPrintedDepth = 24;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_xml: %s\n", what);
  std::abort();
}

int Depth(const XmlElement* e) {
  // Iterative: a tree that broke the bound must not overflow the checker.
  int deepest = 0;
  std::vector<std::pair<const XmlElement*, int>> todo = {{e, 1}};
  while (!todo.empty()) {
    auto [x, level] = todo.back();
    todo.pop_back();
    if (level > deepest) deepest = level;
    for (int i = 0; i < x->ChildCount(); ++i)
      if (x->Child(i)) todo.emplace_back(x->Child(i), level + 1);
  }
  return deepest;
}

void ExerciseText(const std::string& text) {
  XmlDocument d(text.c_str(), kXmlLoadText);
  Check(d.header != nullptr, "no header after a load");
  if (!d.root) {
    Check(d.errorCode == 2, "no root without error 2");
    return;
  }
  const int depth = Depth(d.root);
  Check(depth <= kXmlMaxDepth, "tree deeper than the bound");
  Check(d.IsConsistent(), "loaded document is not consistent");
  // A printed tree indents each level one step further, so its text grows
  // with the square of the depth, and so does the reload of that text: a deep
  // tree would take a hundred times longer than a flat one. Deep trees are
  // parsed (where the bound lives); printing and the rest are exercised on
  // trees of up to kPrintedDepth levels, which meet every path of the printer.
  if (depth > kPrintedDepth) return;
  const std::string escaped = d.ToText(true);
  const std::string plain = d.ToText(false);
  XmlDocument again(escaped.c_str(), kXmlLoadText);
  if (again.root) Check(Depth(again.root) <= kXmlMaxDepth, "reloaded tree deeper than the bound");
  XmlDocument fromPlain(plain.c_str(), kXmlLoadText);

  std::vector<XmlElement*> found;
  d.root->Query("? == \"*\" a >= 0 ~0 != \"x*\"", &found, -1);
  char out[64];
  d.ReadValue("settings", "LOG", out, sizeof out);
  d.ReadValue("", "a", out, 1);
  std::vector<char> buffer(d.SizeEstimate() + 1, '\0');
  d.Save(buffer.data(), 1, kXmlSaveToText, nullptr, buffer.size());

  XmlDocument copy(d);
  Check(!copy.IsDifferent(d), "a copy differs from its original");
  if (again.root && copy.root) copy.root->Merge(*again.root, true);
  copy.root->SortChildren();
  copy.root->SortAttributes();
  copy.Compact();
  (void)copy.ToText(true);
  copy.WriteValue("settings", "Key", "v&<");
  copy.WriteValue("a\\b", nullptr, nullptr);
  (void)XmlUnescape(text);
}

std::string SettingsFile() { return g_folder + "qvn_mplayer.xml"; }

std::string ReadFile(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

void ExerciseSettings(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (std::FILE* f = std::fopen(SettingsFile().c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The settings the file holds, by their unescaped names, as the store
  // reads them (keys with blanks are read with underscores by the store).
  std::vector<std::pair<std::string, std::string>> held;
  SetSettingsFolderForTest(g_folder);
  initXML();
  {
    XmlDocument d(SettingsFile().c_str(), kXmlLoadPath);
    XmlElement* s = d.root ? d.root->FindChild("settings", false) : nullptr;
    for (int i = 0; s && i < s->AttributeCount() && held.size() < 50; ++i) {
      const std::string name = s->Attribute(i)->Name(false);
      if (name.empty() || name.find(' ') != std::string::npos || name.size() > 200) continue;
      char value[kSettingTextSize];
      held.emplace_back(name, GetTextSetting(name.c_str(), value, "\x01missing"));
    }
  }
  // A value from the input's last bytes, without NUL and without '&' (an
  // ampersand before '#' is kept as a reference by the escaping).
  std::string value;
  for (size_t i = size > 40 ? size - 40 : 0; i < size; ++i)
    if (data[i] != 0 && data[i] != '&') value += char(data[i]);
  SetTextSetting("FuzzValue", value.c_str());
  char out[kSettingTextSize];
  Check(value == GetTextSetting("FuzzValue", out, "\x01missing"), "a written value does not read back");
  const bool saved = ReadFile(SettingsFile()) != bytes;
  SetSettingsFolderForTest(g_folder);  // closes the store
  if (saved) {
    initXML();
    Check(value == GetTextSetting("FuzzValue", out, "\x01missing"), "a saved value does not read back");
    for (const auto& [name, before] : held) {
      if (name == "FuzzValue") continue;
      Check(before == GetTextSetting(name.c_str(), out, "\x01missing"), "a save changed another setting");
    }
    SetSettingsFolderForTest(g_folder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest([](const char*) {});
  // Settings files live in a private folder, in memory where possible.
  char tmpl[] = "/dev/shm/qv_fuzz_xml_XXXXXX";
  char tmpl2[] = "/tmp/qv_fuzz_xml_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) dir = mkdtemp(tmpl2);
  if (!dir) std::abort();
  g_folder = std::string(dir) + "/";
  static std::string folder = g_folder;
  std::atexit([] {
    SetSettingsFolderForTest("");
    std::remove((folder + "qvn_mplayer.xml").c_str());
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at its first NUL, as a loaded file's does.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  ExerciseText(text);
  ExerciseSettings(data, size);
  return 0;
}
