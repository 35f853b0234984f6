// What the receive-path fuzz targets share: the buffers they set up once,
// the receive state put back before each input, and frames taken as the
// decoder thread takes them.
#pragma once

#include "foundation/shared_state.h"
#include "transport/data_stack.h"
#include "transport/frame_stack.h"
#include "transport/metadata.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"

namespace receive_fuzz {

inline void AllocateReceiveBuffers() {
  AllocateFrameStack();
  AllocateVideoPacketSlots();
  InitDataStack();
}

inline void ResetReceivePath() {
  EmergencyExit.store(0);
  ResetFrameStack();
  ResetParserState();
  ResetPacketPull();
  ResetReceiveState();
  ResetMetadata(0);
  Rx().MetadataChecksum.store(0);
  Rx().CurrentStreamId.store(-1);
  RxFeedback().RebufferRequest.store(0);
}

// Whether a step of the check-stack thread has work: packets wait, the
// parser holds one or a finished picture, or the input has ended. Otherwise
// the step is the thread's idle wait of a millisecond, which was most of an
// input's time and fuzzes nothing.
inline bool StackStepHasWork() {
  return GetPacketCount() > 0 || ParserHoldsPacket() || PictureCompleteFlag() != 0 || Rx().EndOfFileReached.load() != 0;
}

inline void TakeFrames() {
  for (int i = 0; i < 4 && StackStepHasWork(); i++) {
    CheckFrameStack();
    while (Rx().stackFramesAvailable.load() > 0) {
      platform::CsGuard g(Rx().FrameStackLock);
      Rx().stackFramesAvailable--;
      Rx().FrameStack.ReadIndex = NextFrameIndex(Rx().FrameStack.ReadIndex);
    }
  }
}

}  // namespace receive_fuzz
