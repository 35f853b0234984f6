// Another application sharing the front panel, for the sharing test: joins
// the sharing under the name given, prints "TAKEN" each time its sharing
// thread takes the panel, and follows commands on standard input:
//   switch ID   hands the panel to the application with that menu id
//   quit        leaves the sharing and ends
// Usage: panel_peer SETTINGS_FOLDER NAME
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "panel/front_panel.h"
#include "panel/test_hooks.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/test_hooks.h"

namespace {
void Quiet(const char*) {}
void Taken() {
  std::printf("TAKEN\n");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: panel_peer SETTINGS_FOLDER NAME\n");
    return 2;
  }
  SetConsoleSinkForTest(&Quiet);
  SetSettingsFolderForTest(argv[1]);
  initXML();
  SetPanelTakenHookForTest(&Taken);
  std::printf("PEERS %d\n", InitLCDSharing(argv[2]));
  std::fflush(stdout);
  std::string command;
  while (std::cin >> command) {
    if (command == "switch") {
      int id = 0;
      std::cin >> id;
      SelectLCDTarget(id);
      SwitchLCDTo(0);
      std::printf("SWITCHED\n");
      std::fflush(stdout);
    } else if (command == "quit") {
      break;
    }
  }
  StopLCDSharing();
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}
