// Fuzz target of the front panel's key input. The input is what the panel
// answers to the key polls: a first byte choosing the keypad variant and
// the main menu, then 2-byte replies (0xFD and a key byte, or anything else).
// The keypad loop walks the decoder's menu tree with them: key decoding,
// navigation, value texts, the adapter menus (over a fixed adapter list) and
// the address, number, text and level editors. Actions other than the
// editors and leaving the menu are only counted: they restart the decoder or
// change the machine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "panel/adapter_config.h"
#include "panel/decoder_menu.h"
#include "panel/front_panel.h"
#include "panel/menu_engine.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"

namespace {

void Quiet(const char*) {}

class FuzzPanel : public PanelIo {
 public:
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  void ShowLine1(const char* text) override { Touch(text); }
  void ShowLine2(const char* text) override { Touch(text); }
  void WriteLine2(const char* text) override { Touch(text); }
  void WriteText(const char* text) override { Touch(text); }
  void SetEditCursor(int column) override { column_ = column; }
  int ReadKey() override {
    if (pos_ + 2 > size_) return 0;
    const int key = DecodeKeyReply(data_ + pos_, 2, Panel.KeypadVariant.load());
    pos_ += 2;
    return key;
  }
  void LoadBarGlyphs() override {}
  void LoadEditorGlyphs() override {}
  bool PortOpen() override { return pos_ + 2 <= size_; }
  uint32_t Now() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }

 private:
  // The texts are read whole, as the display driver would.
  void Touch(const char* text) { checksum_ += std::strlen(text); }
  const uint8_t* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  uint32_t now_ = 0;
  int column_ = 0;
  size_t checksum_ = 0;
};

class FixedAdapters : public AdapterLister {
 public:
  bool List(std::vector<AdapterRecord>* adapters) override {
    AdapterRecord a;
    a.name = "eth0";
    a.description = "A description longer than sixteen";
    a.addresses = {{"10.0.0.2", "255.255.255.0"}};
    a.gateways = {"10.0.0.1"};
    AdapterRecord b = a;
    b.name = b.description = "wlan0";
    b.dhcpEnabled = true;
    b.addresses = {{"0.0.0.0", "0.0.0.0"}};
    *adapters = {a, b};
    return true;
  }
};

FuzzPanel panel;
FixedAdapters adapters;
int counted = 0;

// The editors behind the actions run (their results are not applied:
// applying restarts the decoder); leaving the menu runs as it is.
int SafeAction(int id) {
  uint32_t address = 0xE0010101u;
  int port = 1770;
  switch (id) {
    case 1000: return MenuAction(id);
    case 2000:
    case 7011: return EditIpAddress(&address, nullptr);
    case 7002: return EditAdapterAddress();
    case 7003: return EditAdapterMask();
    case 7004: return EditAdapterGateway();
    case 7010: return EditNumber(&port, "ENTER PORT:", 1700, 5000, 0);
    default: ++counted; return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetConsoleSinkForTest(&Quiet);
  Panel.NetworkConfigPortsInUse.lister = &adapters;
  SetPanelIo(&panel);
  ChooseDecoderMenu();
  PruneDecoderMenu();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Panel.KeypadVariant = data[0] & 1;
  MenuItem* const mains[3] = {DecoderMenuTree.mainMenu, DecoderMenuTree.variantA, DecoderMenuTree.variantB};
  DecoderMenuTree.root[0].submenu = mains[(data[0] >> 1) % 3];
  Panel.MenuCallbacksInUse = MenuCallbacks{&MenuValueText, &SafeAction, &MenuEnterSubmenu};
  Panel.MenuRoot = DecoderMenuTree.root;
  Panel.PanelStatusMode = 1;
  panel.Reset(data + 1, size - 1);
  Panel.KeypadLoopRun = 1;
  KeypadLoop(nullptr);
  // The text editors and the level bar, from the rest of the same replies.
  panel.Reset(data + 1, size - 1);
  char text[256] = "AB1";
  EditText(text, nullptr, data[0] & 4);
  panel.Reset(data + 1, size - 1);
  int number = int(data[0]) - 100;
  EditNumberText(&number, nullptr, data[0] & 8);
  panel.Reset(data + 1, size - 1);
  int level = data[0] & 15;
  EditVolume(&level, nullptr, data[0] & 3, (data[0] >> 2) & 15);
  return 0;
}
