// Hooks through which tests put the outputs' process-wide state back as a
// fresh process has it. Nothing of the decoder calls them, and no header of
// the library declares them: a test includes this one.
#pragma once

// Clears the held peaks, meter counters, levels and the overflow counter of
// the sound output's level meters.
void ResetAudioMetersForTest();
// Puts the standards conversion's counters, held pictures and pairings back
// as a fresh process has them.
void ResetTranscoderForTest();
// Forgets the recordings into streams that the starts share
// (RecordingTarget): those still open are closed, and the next start opens
// its path anew.
void ForgetKeptRecordingsForTest();
