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
  MetadataChecksum.store(0);
  CurrentStreamId.store(-1);
  RebufferRequest.store(0);
}

inline void TakeFrames() {
  for (int i = 0; i < 4; i++) {
    CheckFrameStack();
    while (stackFramesAvailable.load() > 0) {
      platform::CsGuard g(FrameStackLock);
      stackFramesAvailable--;
      FrameStack.ReadIndex = NextFrameIndex(FrameStack.ReadIndex);
    }
    if (GetPacketCount() == 0) break;
  }
}

}  // namespace receive_fuzz
