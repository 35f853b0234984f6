// Hooks through which tests stand in for the front panel's clock and put
// the panel sharing back as a fresh process has it. Nothing of the decoder
// calls them, and no header of the library declares them: a test includes
// this one.
#pragma once

#include <cstdint>

// Clock of UpdateLCDStatus; null restores the millisecond clock.
void SetPanelClockForTest(uint32_t (*clock)());
// Stops the panel sharing and puts the application table back as it was.
void ResetPanelSharingForTest();
// Called every time the sharing thread takes the panel back.
void SetPanelTakenHookForTest(void (*hook)());
