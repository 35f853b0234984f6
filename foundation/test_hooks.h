// Hooks through which tests stand in for the foundation's clocks and put
// the settings file in a folder of their own. Nothing of the decoder calls
// them, and no header of the library declares them: a test includes this
// one.
#pragma once

#include <cstdint>
#include <string>

// Replaces the millisecond clock LogConsoleThrottled reads; null restores
// platform::TimeGetTime.
void SetLogClockForTest(uint32_t (*clock)());
// Folder of the settings file (default: the executable's folder, ending in
// '/'); set before initXML. It closes an open store (every write is already
// saved), and while a folder is set the store may be closed and opened
// again (the program itself ends on a second initXML after closeXML).
// Reopening reads the file again: a test that wants an empty store uses a
// fresh folder. An empty folder restores the executable's folder and that
// rule.
void SetSettingsFolderForTest(const std::string& folder);
// Replaces the seconds clock the message cipher uses when no time is given;
// null restores the system clock.
void SetCipherClockForTest(int64_t (*clock)());
// Where the console text goes (standard output by default; null restores
// it).
void SetConsoleSinkForTest(void (*sink)(const char* text));
