// Settings store: the attributes of the element "settings" under the root of
// the XML file "qvn_mplayer.xml" beside the executable. Every read names its
// default; every write changes the document in memory and saves the whole
// file at once.
#include "foundation/settings.h"
#include "foundation/settings_batch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/xml_document.h"
#include "foundation/test_hooks.h"
#include "platform/sync.h"

namespace {

platform::CriticalSection settingsLock;  // recursive
std::atomic<bool> storeOpen{false};
XmlDocument* settingsDocument = nullptr;
int documentsCreated = 0;
// A batch of writes (settingsLock held) saves the file once, at its end;
// writes meanwhile only mark the document as not saved yet.
int batchDepth = 0;
// The document holds writes the file does not (a batch is open, or the last
// save failed): a write of a value already held saves then all the same.
bool unsaved = false;
bool folderOverridden = false;
std::string folderOverride;
// Each key this process wrote, with its last value and the number of that
// write (writeSerial counts them): a snapshot put back reverts the keys
// written after it, and only those.
struct WrittenKey {
  uint64_t serial = 0;
  bool removed = false;
  std::string value;
};
std::map<std::string, WrittenKey> writtenKeys;
uint64_t writeSerial = 0;

// The folder of the executable, ending in '/'; empty when it cannot be read.
std::string ExecutableFolder() {
  char name[4096];
  ssize_t n = ::readlink("/proc/self/exe", name, sizeof name - 1);
  if (n <= 0) return std::string();
  name[n] = '\0';
  std::string path(name);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string KeyOf(const char* key) {
  std::string k(key ? key : "");
  for (char& c : k)
    if (c == ' ') c = '_';
  return k;
}

// A write saves the whole file at once; while a batch is open it only marks
// the document as not saved yet.
void SaveSettingsFileNow();
void SaveSettingsFile() {
  if (batchDepth > 0) {
    unsaved = true;
    return;
  }
  unsaved = true;
  SaveSettingsFileNow();
}

// Puts text in place of the file at path: written to a temporary file in the
// same folder and renamed over it (where a link points), so an interrupted
// save never leaves a half-written file behind, with the file's permissions
// (a new one is its owner's alone: it may hold a stored stream-server
// password, protected, but not for others to read). False, with the reason
// logged, when the file stays as it was.
bool ReplaceSettingsFile(const std::string& path, const std::string& text) {
  std::string target = path;
  // A settings file that is a link is replaced where it really lives, and
  // keeps its permissions.
  struct stat old;
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed) {
    char real[PATH_MAX];
    if (::realpath(target.c_str(), real)) target = real;
  }
  char temp[PATH_MAX + 32];
  std::snprintf(temp, sizeof temp, "%s.%d.tmp", target.c_str(), static_cast<int>(::getpid()));
  std::FILE* f = std::fopen(temp, "wb");
  if (!f) {
    LogLine("Settings not saved: cannot create %s (%s)", temp, std::strerror(errno));
    return false;
  }
  (void)::fchmod(::fileno(f), existed ? (old.st_mode & 07777) : 0600);
  int ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  int err = ok ? 0 : errno;
  if (ok && ::fsync(::fileno(f)) != 0) {
    ok = 0;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = 0;
    err = errno;
  }
  if (!ok) {
    std::remove(temp);
    LogLine("Settings not saved: writing %s failed (%s)", temp, std::strerror(err));
    return false;
  }
  if (std::rename(temp, target.c_str()) != 0) {
    err = errno;
    std::remove(temp);
    LogLine("Settings not saved: cannot replace %s (%s)", target.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// The text this process last saved the settings file with: while the file
// holds it, no other process has saved since.
std::string lastSavedText;

// Writes doc to its path (UTF-8, with its declaration). A document without a
// path (a file that did not parse as a settings file) is never written.
//
// The text is written only when it reads back as the same tree. The parser
// reads damaged text as far as it goes, and a tree read from it may print as
// text that reads differently: a start tag with a quote in an attribute name
// and a '/' in its value reads back as an empty element, so the settings
// written under it would be lost with the file's own. Such a file is damaged
// and left alone.
bool SaveDocument(XmlDocument* doc) {
  if (!doc || !doc->HasPath()) return false;
  if (!doc->header) doc->header = new XmlHeader(kXmlDefaultHeader);
  doc->header->SetEncoding("UTF-8");
  const std::string text = doc->ToText(true);
  {
    XmlDocument back(text.c_str(), kXmlLoadText);
    if (back.errorCode != 0 || back.IsDifferent(*doc)) {
      LogLine("Settings file %s is damaged (it would not read back as it is written); it will not be overwritten",
              doc->PathText().c_str());
      doc->ForgetPath();
      return false;
    }
  }
  if (!ReplaceSettingsFile(doc->PathText(), text)) return false;
  lastSavedText = text;
  return true;
}

void SaveSettingsFileNow() {
  if (SaveDocument(settingsDocument)) unsaved = false;
}

// Removes the temporary files "NAME.PID.tmp" that saves of processes no
// longer running left beside the settings file NAME (a process killed in
// the middle of a save). A file of another process that still runs is its
// save in progress and stays; one with this process's own id was left by an
// earlier process that had the id (this one saves nothing before its store
// is open).
void RemoveStaleTemporaryFiles(const std::string& settingsPath) {
  std::string target = settingsPath;
  char real[PATH_MAX];
  if (::realpath(settingsPath.c_str(), real)) target = real;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    // NAME + "." + digits + ".tmp"
    if (entry.size() <= name.size() + 5 || entry.compare(0, name.size() + 1, name + ".") != 0 ||
        entry.compare(entry.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string digits = entry.substr(name.size() + 1, entry.size() - name.size() - 5);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::strtol(digits.c_str(), nullptr, 10));
    const bool running = pid > 0 && pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
    if (running) continue;
    const std::string path = folder + entry;
    if (::unlink(path.c_str()) == 0)
      LogLine("Removed %s, left by a save that did not finish", path.c_str());
  }
  ::closedir(dir);
}

// Says why the settings file will not be written: on the console (the log
// file is not open yet when the store opens) and in the log.
void SayNotSaved(const std::string& path, const char* why) {
  ConsolePrintf("Settings file %s %s; it will not be overwritten, and options are not stored\n", path.c_str(), why);
  LogLine("Settings file %s %s; it will not be overwritten", path.c_str(), why);
}

bool ReadWholeFile(const std::string& path, std::string* out, bool* exists) {
  out->clear();
  *exists = false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT;
  *exists = true;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// A file without the XML declaration that is otherwise a whole XML document
// (as some XML writers leave it): read as if the declaration stood in
// front, so that it is written back with one. Null when the text does not
// begin with an element (after blanks and a UTF-8 mark) or does not read
// whole.
XmlDocument* WithDeclaration(const std::string& path) {
  std::string text;
  bool exists = false;
  if (!ReadWholeFile(path, &text, &exists) || !exists) return nullptr;
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  at = text.find_first_not_of(" \t\r\n", at);
  if (at == std::string::npos || text[at] != '<' || text.find("?>") != std::string::npos) return nullptr;
  const std::string declared = std::string(kXmlDefaultHeader) + "\r\n" + text.substr(at);
  auto* doc = new XmlDocument(declared.c_str(), kXmlLoadText);
  if (doc->errorCode != 0 || !doc->root) {
    delete doc;
    return nullptr;
  }
  doc->SetPath(path);
  return doc;
}

// The store's document of the settings file at path (settingsLock held).
XmlDocument* LoadSettingsDocument(const std::string& path) {
  auto* doc = new XmlDocument(path.c_str(), kXmlLoadPath);
  if (doc->errorCode == 2) {
    // An element without end tag, or elements nested deeper than the
    // parser reads: the file holds more than the parse could place. Reads
    // see what was placed and the file is left alone rather than
    // overwritten with a tree that lost part of it.
    if (doc->nestedTooDeep) {
      const std::string why = "is damaged (elements nested deeper than " + std::to_string(kXmlMaxDepth) + " levels)";
      SayNotSaved(path, why.c_str());
    } else {
      SayNotSaved(path, "is damaged (an element has no end tag)");
    }
    doc->ForgetPath();
    if (!doc->root) doc->root = new XmlElement(nullptr, "root", 1);
  } else if (doc->errorCode == 1) {
    if (XmlDocument* declared = WithDeclaration(path)) {
      LogLine("Settings file %s has no XML declaration; it is written back with one", path.c_str());
      delete doc;
      return declared;
    }
    SayNotSaved(path, "is not an XML document (no XML declaration, and no element that reads whole)");
  }
  return doc;
}

void CopyText(char* out, const char* text) {
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kSettingTextSize - 1)) n = kSettingTextSize - 1;
  std::memmove(out, text, n);
  out[n] = '\0';
}

}  // namespace

void SetSettingsFolderForTest(const std::string& folder) {
  platform::CsGuard guard(settingsLock);
  // Every write has been saved already: closing loses nothing.
  delete settingsDocument;
  settingsDocument = nullptr;
  unsaved = false;
  storeOpen = false;
  folderOverridden = !folder.empty();
  folderOverride = folder;
  documentsCreated = 0;
}

std::string SettingsFolder() {
  platform::CsGuard guard(settingsLock);
  return folderOverridden ? folderOverride : ExecutableFolder();
}

SettingsSnapshot TakeSettingsSnapshot() {
  platform::CsGuard guard(settingsLock);
  SettingsSnapshot s;
  const std::string path = (folderOverridden ? folderOverride : ExecutableFolder()) + "qvn_mplayer.xml";
  s.taken = ReadWholeFile(path, &s.bytes, &s.existed);
  s.serial = writeSerial;
  return s;
}

namespace {

// A settings text as a document to read values from: as it stands, or with
// the declaration in front when it has none.
std::unique_ptr<XmlDocument> DocumentOfText(const std::string& text) {
  auto doc = std::make_unique<XmlDocument>(text.c_str(), kXmlLoadText);
  if (doc->errorCode == 1) {
    const std::string declared = std::string(kXmlDefaultHeader) + "\r\n" + text;
    doc = std::make_unique<XmlDocument>(declared.c_str(), kXmlLoadText);
  }
  return doc;
}

// Puts back, in the settings file at path as it is now, the keys this
// process wrote (ours) to the values the snapshot's file held, and leaves
// every key another process changed since (settingsLock held). False when
// the file could not be written.
bool PutBackKeys(const std::string& path, const SettingsSnapshot& snapshot,
                 const std::vector<std::pair<std::string, const WrittenKey*>>& ours) {
  std::unique_ptr<XmlDocument> doc(LoadSettingsDocument(path));
  if (!doc->HasPath()) return true;  // damaged: left alone, as by every save
  std::unique_ptr<XmlDocument> before = snapshot.existed ? DocumentOfText(snapshot.bytes) : nullptr;
  bool changed = false;
  for (const auto& [key, written] : ours) {
    char held[kSettingTextSize];
    const int n = doc->ReadValue("settings", key.c_str(), held, sizeof held);
    const bool present = n >= 0 && n < kSettingTextSize;
    // Another process has changed the key since this one wrote it: its
    // value stays.
    if (written->removed ? present : !(present && written->value == held)) continue;
    char old[kSettingTextSize];
    const int m = before ? before->ReadValue("settings", key.c_str(), old, sizeof old) : -1;
    if (m >= kSettingTextSize) continue;  // a value too long to read back is not guessed at
    XmlWriteProfileString("settings", key.c_str(), m >= 0 ? old : nullptr, nullptr, doc.get());
    changed = true;
  }
  return !changed || SaveDocument(doc.get());
}

}  // namespace

bool RestoreSettingsSnapshot(const SettingsSnapshot& snapshot) {
  if (!snapshot.taken) return false;
  platform::CsGuard guard(settingsLock);
  const std::string path = (folderOverridden ? folderOverride : ExecutableFolder()) + "qvn_mplayer.xml";
  std::string now;
  bool exists = false;
  const bool read = ReadWholeFile(path, &now, &exists);
  if (read && exists == snapshot.existed && now == snapshot.bytes) return true;
  // What this process wrote since the snapshot: only that goes back. A file
  // that changed otherwise, or went away, was changed by another process.
  std::vector<std::pair<std::string, const WrittenKey*>> ours;
  for (const auto& [key, written] : writtenKeys)
    if (written.serial > snapshot.serial) ours.emplace_back(key, &written);
  if (ours.empty()) return true;
  bool ok = read;
  if (!read || !exists) {
    // Unreadable, or taken away by another process: left as it is.
  } else if (now == lastSavedText) {
    // No other process has saved since this one: the file goes back as it
    // was, byte for byte (or away, when there was none).
    ok = snapshot.existed ? ReplaceSettingsFile(path, snapshot.bytes) : ::unlink(path.c_str()) == 0 || errno == ENOENT;
  } else {
    // Another process saved meanwhile: its keys stay beside ours put back.
    ok = PutBackKeys(path, snapshot, ours);
  }
  if (!ok) LogLine("Settings file %s could not be put back as it was (%s)", path.c_str(), std::strerror(errno));
  if (storeOpen.load()) {
    delete settingsDocument;
    settingsDocument = LoadSettingsDocument(path);
    unsaved = false;
  }
  return ok;
}

void initXML() {
  if (storeOpen.load()) return;
  std::string folder;
  {
    platform::CsGuard guard(settingsLock);
    if (storeOpen.load()) return;
    folder = folderOverridden ? folderOverride : ExecutableFolder();
    std::string path = folder + "qvn_mplayer.xml";
    RemoveStaleTemporaryFiles(path);
    settingsDocument = LoadSettingsDocument(path);
    storeOpen = true;
    ++documentsCreated;
  }
  // The program opens the store once; reopening after closeXML is a fault
  // that ends the process. Tests that pointed the store at a folder of their
  // own may close and reopen it.
  if (documentsCreated > 1 && !folderOverridden) {
    LogLine("WARNING: Second call to initXML");
    std::fputs("WARNING: Second call to initXML\n", stderr);
    std::exit(-1);
  }
}

void closeXML() {
  platform::CsGuard guard(settingsLock);
  delete settingsDocument;  // clearing does not save
  settingsDocument = nullptr;
  unsaved = false;
  storeOpen = false;
}

const char* GetTextSetting(const char* key, char* out, const char* defaultValue) {
  if (!storeOpen.load()) return defaultValue;
  std::string k = KeyOf(key);
  const char* def = defaultValue ? defaultValue : "";
  platform::CsGuard guard(settingsLock);
  if (!settingsDocument) return defaultValue;
  char value[kSettingTextSize];
  int n = settingsDocument->ReadValue("settings", k.c_str(), value, sizeof value);
  // A missing key, and a value too long for the caller's buffer, read as
  // the default.
  if (n < 0 || n >= kSettingTextSize)
    CopyText(out, def);
  else
    std::memcpy(out, value, static_cast<size_t>(n) + 1);
  return out;
}

int GetIntSetting(const char* key, int defaultValue) {
  if (!storeOpen.load()) return defaultValue;
  platform::CsGuard guard(settingsLock);
  std::string def = IntToText(defaultValue);
  char text[kSettingTextSize];
  return TextToInt(GetTextSetting(key, text, def.c_str()), defaultValue);
}

void SetTextSetting(const char* key, const char* value) {
  if (!storeOpen.load()) return;
  std::string k = KeyOf(key);
  platform::CsGuard guard(settingsLock);
  if (!settingsDocument) return;
  // A value the file holds already is not written again: each save writes
  // the whole file and waits for it to reach the disk.
  if (value && !unsaved) {
    char held[kSettingTextSize];
    const int n = settingsDocument->ReadValue("settings", k.c_str(), held, sizeof held);
    if (n >= 0 && n < kSettingTextSize && std::strcmp(held, value) == 0) return;
  }
  XmlWriteProfileString("settings", k.c_str(), value, nullptr, settingsDocument);
  WrittenKey& w = writtenKeys[k];
  w.serial = ++writeSerial;
  w.removed = value == nullptr;
  w.value = value ? value : "";
  SaveSettingsFile();
}

SettingsWriteBatch::SettingsWriteBatch() {
  settingsLock.Enter();
  ++batchDepth;
}

SettingsWriteBatch::~SettingsWriteBatch() {
  if (--batchDepth == 0 && unsaved && settingsDocument) SaveSettingsFileNow();
  settingsLock.Leave();
}

void SetIntSetting(const char* key, int value) {
  if (!storeOpen.load()) return;
  SetTextSetting(key, IntToText(value).c_str());
}

std::string IntToText(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return buf;
}

int TextToInt(const char* text, int defaultValue) {
  if (!text || !*text) return defaultValue;
  // Decimal conversion as atoi does it ("12ab" is 12, "ab" is 0), clamped
  // instead of overflowing.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
