// Hooks through which tests reset or watch the picture library's
// process-wide state. Nothing of the decoder calls them, and no header of
// the library declares them: a test includes this one.
#pragma once

// Clears the calling thread's history lines of the progressive cubic
// up-scaler.
void ResetProgressiveHistoryForTest();
// Where SSE2_YUV420ToUYVY's fallback warning goes (x86 builds).
void SetUyvyFallbackPrinterForTest(void (*printer)(const char* text));
