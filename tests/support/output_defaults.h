// Puts the output's start-up values (output/output_globals.h) back to what
// a fresh process starts with, for tests and benchmarks that run outputs one
// after another in one process.
#pragma once

#include "output/output_globals.h"

namespace qvtest {

inline void ResetOutputGlobals() {
  InputStandard = 0;
  OutputStandard = 0;
  Fix1080i = 0;
  Fix720p = 0;
  OutputAuto = 1;
  AddVideoBuffer = 0;
  AutoFields = 1;
  AV_SyncAdjust = 0;
  ShowAudioLevel = 0;
  VRMode = 0;
  StandbyShown = 0;
  PAL2NTSC = 0;
  NTSC2PAL = 0;
  RebufferRequest = 1;
  AUTOJITTER = 0;
  NETWORK_JITTER2 = 5;
  AutoJitterRestart = 0;
}

}  // namespace qvtest
