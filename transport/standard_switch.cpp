/*
 * Switches the frame-rate standard when the stream's code differs, clears receive state when the
 * input falls silent, and measures what the packet stack holds. A switch stores the new standard
 * in the live values and the settings before it requests the restart, while a matching code just
 * confirms it. The two buffer queries hold DataStackLock while they read and can leave out the
 * newest packets, as many as the release depth.
 */
#include "transport/standard_switch.h"

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/packet_header.h"
#include "transport/packet_parser.h"
#include "transport/receive_state.h"


namespace {

void Restart() {
  if (RequestEmergencyExit(kExitFormatChange) == 1) WakeDecoderUp();
}

// The flag, not the path text: the receive thread clears both when a stream
// file ends while the decoder thread runs the time-out checks.
bool StreamFileOpenNow() { return Rx().StreamFilePathSet.load() != 0; }

// Packets held back at the top of the stack: with jitter values 10 and 0, an FEC size of 5 gives
// 17 and no FEC gives 11.
int ReleaseDepth() {
  const int fec = Rx().FEC_SIZE.load();
  return Rx().NETWORK_JITTER.load() + RxFeedback().NETWORK_JITTER2.load() + (fec ? fec + 2 : 1);
}

}  // namespace

// Returns 1 when a restart was requested, 0 when nothing changes or the code is unknown. With a
// stream file open, a confirmed standard makes further codes ignored.
int SwitchVideoStandard(int code) {
  if (StreamFileOpenNow() && Rx().StandardConfirmed.load()) return 0;
  switch (code) {
    case 0:
      // With a fixed output, or one already at 0, only the input standard moves and the output
      // setting stays untouched.
      if (!Out().OutputAuto.load() || Out().OutputStandard.load() == 0) {
        Rx().StandardConfirmed.store(1);
        if (Out().InputStandard.load() == 0) return 0;
        Out().InputStandard.store(0);
        LogConsole("SWITCHING to NTSC\n");
        WriteIntSetting(Setting::InputStandard, 0);
        Restart();
        return 1;
      }
      Out().InputStandard.store(0);
      Out().OutputStandard.store(0);
      LogConsole("Automatic SWITCHING to NTSC frame rate\n");
      WriteIntSetting(Setting::OutputStandard, 0);
      WriteIntSetting(Setting::InputStandard, 0);
      Restart();
      return 1;
    case 1:
      // An automatic output that is not yet 1 switches even when the input already is 1, so this
      // test must precede the confirmation below.
      if (Out().OutputAuto.load() && Out().OutputStandard.load() != 1) {
        Out().InputStandard.store(1);
        Out().OutputStandard.store(1);
        LogConsole("Automatic SWITCHING to PAL frame rate\n");
        WriteIntSetting(Setting::OutputStandard, 1);
        WriteIntSetting(Setting::InputStandard, 1);
        Restart();
        return 1;
      }
      if (Out().InputStandard.load() == 1) {
        Rx().StandardConfirmed.store(1);
        return 0;
      }
      Out().InputStandard.store(1);
      LogConsole("SWITCHING to PAL frame rate\n");
      WriteIntSetting(Setting::InputStandard, 1);
      Restart();
      return 1;
    case 7:
      if (Out().InputStandard.load() == 7 && Out().OutputStandard.load() == 7) {
        Rx().StandardConfirmed.store(1);
        return 0;
      }
      // With Fix1080i and output standard 0, code 7 changes nothing while the input is 0, but an
      // input of 1 or 6 falls through and both sides become 7.
      if (Out().Fix1080i.load() && Out().OutputStandard.load() == 0 && Out().InputStandard.load() != 6 && Out().InputStandard.load() != 1)
        return 0;
      [[fallthrough]];
    case 2:
    case 4:
    case 5:
    case 6:
    case 8: {
      if (Out().InputStandard.load() == code && Out().OutputStandard.load() == code) {
        Rx().StandardConfirmed.store(1);
        return 0;
      }
      Out().InputStandard.store(code);
      Out().OutputStandard.store(code);
      const char* text = code == 2   ? "SWITCHING to 23.98 frame rate\n"
                         : code == 4 ? "SWITCHING to 24 frame rate\n"
                         : code == 5 ? "SWITCHING to 30 frame rate\n"
                         : code == 6 ? "SWITCHING to 50 frame rate\n"
                         : code == 7 ? "SWITCHING to 59.94 frame rate\n"
                                     : "SWITCHING to 60 frame rate\n";
      LogConsole("%s", text);
      WriteIntSetting(Setting::InputStandard, code);
      WriteIntSetting(Setting::OutputStandard, code);
      Restart();
      return 1;
    }
    default:
      return 0;
  }
}

int CheckStreamTimeouts() {
  const uint32_t now = ReceiveClockMs();
  // Unsigned subtraction survives a clock wrap: now 5 and a last frame at 0xFFFFFFFB give 10 ms.
  const uint32_t sinceMedia = now - Rx().LastMediaFrameTime.load();
  const int32_t silent = MsSinceLastPacket(now);
  if (RxFeedback().RebufferRequest.load() && silent >= 0 && !StreamFileOpenNow()) {
    // A negative setting counts as 0; cast directly, -1 would become a wait of about 49 days.
    const uint32_t timeout = uint32_t(Rx().STREAM_TIMEOUT.load() < 0 ? 0 : Rx().STREAM_TIMEOUT.load());
    if (uint32_t(silent) > timeout && sinceMedia > 1000) {
      LogConsole("Stream time-out time out %d seconds\n", int(silent / 1000));
      ResetReceiveState();
      Rx().LastPacketTime.store(0);
      LogConsole("Meta-data time out %d seconds\n", int((now - Rx().LastMetadataTime.load()) / 1000));
      ResetMetadata(0);
      // The stream starts over: packets it sent before are no duplicates.
      ClearDuplicateSignatures();
    }
    // The loss time follows the clock for as long as the rebuffer request stands, whether or not
    // the time-out was reached.
    Rx().LastLossTime.store(now);
  }
  if (Rx().LastLossTime.load() == 0) Rx().LastLossTime.store(now);
  // Metadata can expire on its own, without a rebuffer request; here only the metadata is reset
  // and the receive state stays.
  if (Rx().MetadataChecksum.load() != 0 && !Rx().MetadataTagsLogging.load() && !StreamFileOpenNow()) {
    if (now - Rx().LastMetadataTime.load() > 60000 && sinceMedia > 1000) {
      LogConsole("Meta-data time out %d seconds\n", int((now - Rx().LastMetadataTime.load()) / 1000));
      ResetMetadata(0);
    }
  }
  return RxFeedback().RebufferRequest.load();
}

uint32_t GetBufferedVideoTimeStamp(int flag) {
  platform::CsGuard g(Rx().DataStackLock);
  const int n = Rx().ThreadedIndex.load();
  if (n <= 0) return 0;
  // With 20 packets and a depth of 11 the search starts at index 8 and walks down to a video
  // packet. If it finds none, index 0 supplies the stamp whatever its type; without the flag the
  // newest packet does.
  int a = flag ? n - ReleaseDepth() : n;
  if (a < 1) a = 1;
  int i = a - 1;
  if (flag) {
    while (i > 0 && !ClassifyVideoType(StackHeader(i).Type, nullptr, nullptr, nullptr)) i--;
  }
  return StackHeader(i).TimeStamp;
}

uint32_t GetBufferedTimeSpan(int flag) {
  platform::CsGuard g(Rx().DataStackLock);
  const int n = Rx().ThreadedIndex.load();
  if (n <= 0) return 0;
  // The scan covers indexes below a: 20 packets and a depth of 11 give 0 to 7, and without the
  // flag only the newest packet is left out.
  int a = flag ? n - 1 - ReleaseDepth() : n - 1;
  if (a < 1) a = 1;
  if (a > n) a = n;
  uint32_t mn = 0xFFFFFFFFu, mx = 0;
  for (int i = 0; i < a; i++) {
    const TransportPacketHeader& h = StackHeader(i);
    if (!ClassifyVideoType(h.Type, nullptr, nullptr, nullptr) && !IsAudioType(h.Type)) continue;
    // A zero stamp does not count as the minimum, so stamps 0, 5000 and 5200 give 200 and not
    // 5200.
    if (h.TimeStamp != 0 && h.TimeStamp < mn) mn = h.TimeStamp;
    if (h.TimeStamp > mx) mx = h.TimeStamp;
  }
  // The minimum stays above the maximum when no audio or video packet with a non-zero stamp was
  // found, which gives 0.
  return mn > mx ? 0 : mx - mn;
}
