// Hooks through which tests stand in for the front panel's clock, put the
// panel sharing back as a fresh process has it and read what the menu would
// draw. Nothing of the panel calls them, and no header of the library
// declares them: a test includes this one.
#pragma once

#include <cstdint>

// Clock of UpdateLCDStatus; null restores the millisecond clock.
void SetPanelClockForTest(uint32_t (*clock)());
// Stops the panel sharing and puts the application table back as it was.
void ResetPanelSharingForTest();
// Called every time the sharing thread takes the panel back.
void SetPanelTakenHookForTest(void (*hook)());
// The 16 cells DrawLevelBar shows (glyph codes 1 to 7).
void LevelBarCells(int value, int range, char cells[17]);
