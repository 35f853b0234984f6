// Temporary in-memory settings store; replaced by the XML-file store.
#include "foundation/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {
std::recursive_mutex mu;
std::map<std::string, std::string> values;
bool open = false;
std::string KeyOf(const char* key) {
  std::string k(key);
  for (char& c : k)
    if (c == ' ') c = '_';
  return k;
}
}  // namespace

void initXML() {
  std::lock_guard<std::recursive_mutex> g(mu);
  open = true;
}
void closeXML() {
  std::lock_guard<std::recursive_mutex> g(mu);
  values.clear();
  open = false;
}
const char* GetTextSetting(const char* key, char* out, const char* def) {
  std::lock_guard<std::recursive_mutex> g(mu);
  if (!open) return def;
  auto it = values.find(KeyOf(key));
  const std::string& v = it == values.end() ? std::string(def ? def : "") : it->second;
  if (v.size() < size_t(kSettingTextSize)) std::memcpy(out, v.c_str(), v.size() + 1);
  return out;
}
int GetIntSetting(const char* key, int def) {
  std::lock_guard<std::recursive_mutex> g(mu);
  if (!open) return def;
  char buf[kSettingTextSize];
  std::string d = IntToText(def);
  return TextToInt(GetTextSetting(key, buf, d.c_str()), def);
}
void SetTextSetting(const char* key, const char* value) {
  std::lock_guard<std::recursive_mutex> g(mu);
  if (!open) return;
  if (value)
    values[KeyOf(key)] = value;
  else
    values.erase(KeyOf(key));
}
void SetIntSetting(const char* key, int value) { SetTextSetting(key, IntToText(value).c_str()); }
std::string IntToText(int value) { return std::to_string(value); }
int TextToInt(const char* text, int def) { return (!text || !*text) ? def : std::atoi(text); }
void SetSettingsFolderForTest(const std::string&) {}
