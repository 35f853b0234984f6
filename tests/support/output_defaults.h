// Puts the output's start-up values (output/output_globals.h) back to what
// a fresh process starts with, for tests and benchmarks that run outputs one
// after another in one process.
#pragma once

#include "output/output_globals.h"

namespace qvtest {

inline void ResetOutputGlobals() {
  Out().InputStandard = 0;
  Out().OutputStandard = 0;
  Out().Fix1080i = 0;
  Out().Fix720p = 0;
  Out().OutputAuto = 1;
  Out().AddVideoBuffer = 0;
  Out().AutoFields = 1;
  Out().AV_SyncAdjust = 0;
  Out().ShowAudioLevel = 0;
  Out().VRMode = 0;
  Out().StandbyShown = 0;
  Out().OwnPictureThisStart = false;
  Out().PAL2NTSC = 0;
  Out().NTSC2PAL = 0;
  RxFeedback().RebufferRequest = 1;
  RxFeedback().AUTOJITTER = 0;
  RxFeedback().NETWORK_JITTER2 = 5;
  RxFeedback().AutoJitterRestart = 0;
}

}  // namespace qvtest
