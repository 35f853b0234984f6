/*
 * Reads the stream's metadata packets and turns them into receiver state, settings and decoder
 * restarts. ProcessMetadataPacket takes buffer size and FEC layout from the fixed fields, then
 * walks the tagged items, stores their values and lets the size and field order rules compare them
 * with what is in use. Between BeginMetadataProcessing and EndMetadataProcessing restart requests
 * are gathered instead of acted on, so several rules hitting in one packet lead to one restart. At
 * the end a format restart may be held until the start has its first picture. Values live in Rx()
 * and partly in the settings, while the picture sizes other code asks for are published through
 * atomics.
 */
#include "transport/metadata.h"

#include <cstdlib>
#include <cstring>

#include "codec/picture_format.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "foundation/shared_state.h"
#include "platform/time.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/frame_stack.h"
#include "transport/packet_parser.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "picture/slice_layout.h"
#include "transport/standard_switch.h"
#include "transport/stream_table.h"
#include "transport/transport_start.h"


namespace {

// While this is 1, RequestEmergencyExit gathers codes in g_pendingCode and leaves EmergencyExit
// alone.
std::atomic<int> g_processing{0};
// The picture size the metadata states, width << 16 | padded height; 0 for none.
std::atomic<uint32_t> g_statedSize{0};
// The picture size as the metadata states it (640x360 for pictures coded
// 640x368), whether or not it names the video source: width << 16 | height;
// 0 for none.
std::atomic<uint32_t> g_pictureSize{0};
// Highest code requested since BeginMetadataProcessing; 0 when none was.
std::atomic<int> g_pendingCode{0};
// A format restart waiting for this start's first picture (code, 0: none),
// and since when (ms clock).
std::atomic<int> g_heldCode{0};
std::atomic<uint32_t> g_heldSince{0};

// Names for the log, in the order of Metadata.Texts; TextIndex gives the index into both, so a new
// text needs its place in all three.
const char* const kTextNames[kMetadataTexts] = {"Slug",     "Location", "Connectivity", "Reporter",
                                                "Producer", "Network1", "Network2",     "Network3",
                                                "GPS_X",    "GPS_Y",    "Encoder_IP"};

// Index of a text tag's buffer, -1 for other tags.
int TextIndex(int tag) {
  // Relies on the tags from TAG_SLUG to TAG_GPS_Y being consecutive and in the order of
  // kTextNames; Encoder_IP lies outside that run and takes the last slot.
  if (tag >= TAG_SLUG && tag <= TAG_GPS_Y) return tag - TAG_SLUG;
  if (tag == TAG_ENCODER_IP) return 10;
  return -1;
}

// Tags whose values stay out of the checksum: a new position or new ABN figures alone must not
// look like new metadata, which would run ResetMetadata. Their tag and length still count.
bool ExcludedFromChecksum(int tag) {
  return tag == TAG_GPS_X || tag == TAG_GPS_Y || (tag >= TAG_ABN && tag <= TAG_MIN_JITTER2) || tag == 173;
}

// Rotates left by one bit, so the top bit comes back at the bottom instead of being lost:
// 0x80000001 gives 0x00000003.
uint32_t Rotl1(uint32_t h) { return (h << 1) | (h >> 31); }

// ResetMetadata switches this on and a repeated checksum switches it off, so the tags are logged
// when the metadata changes and not with every packet.
bool Logging() { return Rx().MetadataTagsLogging.load() != 0; }

// Inside a metadata packet this merely records the code and the caller runs on, which is why the
// rules can ask for the restart first and store the new size after it.
void Restart3() { RequestEmergencyExit(3); }

// Judged by the path alone: an empty path means no stream file.
bool StreamFileOpenNow() { return Rx().StreamFilePath[0] != 0; }

// Sets slices 0 to 3 in memory and in the settings; the widths of slices 4 to 7 stay as they are.
void SaveSliceWidths03(int w) {
  for (int k = 0; k < 4; k++) {
    Rx().SliceW[k] = w;
    WriteIntSetting(SliceWidthSetting(k), w);
  }
}

// Memory and settings are written together because ApplyResolutionRules compares with the
// settings: with one of them left behind, the next packet would see the same change again.
void StoreSize(int w, int h) {
  Rx().ResW.store(w);
  Rx().ResH.store(h);
  WriteIntSetting(Setting::ResW, w);
  WriteIntSetting(Setting::ResH, h);
}

// A picture size the decoder can be set up for.
bool SizeInRange(int w, int h) { return w >= 16 && w <= 4096 && h >= 16 && h <= 4096; }

// Compares the stated size with the stored one and walks through the steps below. Unsliced
// pictures start at kB, sliced ones go straight to kE, the step that lays out slices. Example
// without slices: 1920x1080 stated, 1920x1088 stored. The padded height matches in kB, kD does not
// apply as 1088 is not 2160, and kE ends at S being 0, so nothing is stored and no restart is
// asked for.
void ApplyResolutionRules(int tagW, int tagH) {
  if (!SizeInRange(tagW, tagH)) {
    LogLine("Metadata resolution %dx%d refused (outside 16..4096)\n", tagW, tagH);
    return;
  }
  int setW = ReadIntSetting(Setting::ResW);
  int setH = ReadIntSetting(Setting::ResH);
  int S = Rx().Enable2Slice.load();

  // a. Fast HD to SD.
  if (tagH < 720 && tagH != 540 && S > 0) {
    Restart3();
    LogLine("FAST HD->SD SWITCH Enable2Slice=%d NEW=0\n", S);
    LogLine("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", setW, setH, tagW, tagH);
    S = 0;
    Rx().Enable2Slice.store(0);
    WriteIntSetting(Setting::Enable2Slice, 0);
    StoreSize(tagW, tagH);
    // The walk below now compares the stated size with itself, so kB finds no difference and asks
    // for nothing further.
    setW = tagW;
    setH = tagH;
  }
  enum { kB, kC, kD, kE, kDone } step = kB;
  if (S != 0) step = kE;
  while (step != kDone) {
    switch (step) {
      case kB:
        // A height the picture header cannot carry is coded at the next one
        // it can (1080 lines at 1088): the stored height of such pictures
        // is the stream's own, not a change.
        if (tagH == setH || PaddedPictureSize(tagH) == setH) {
          step = kD;
        } else if (tagH >= 720 && setH <= 576 && setH != 540 && setH != 544) {
          // From a stored SD height to HD, kC acts for 4K sizes and passes others on: 480 stored
          // and 1920x1080 stated goes through kC, kD and kE without storing anything.
          step = kC;
        } else {
          Restart3();
          StoreSize(tagW, tagH);
          SaveSliceWidths03(tagW);
          step = kE;
        }
        break;
      case kC:
        if (tagH != setH && (tagH == 2160 || tagW == 3840)) {
          Restart3();
          LogLine("RESOLUTION CHANGE IN META DATA (4K UHD) %dx%d ==> %dx%d", setW, setH, tagW, tagH);
          StoreSize(tagW, tagH);
          SaveSliceWidths03(tagW);
          step = kE;
        } else {
          step = kD;
        }
        break;
      case kD:
        if (setH == 2160 && tagH < 2160 && tagH <= 1920) {
          LogLine("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", setW, setH, tagW, tagH);
          Restart3();
          StoreSize(tagW, tagH);
          SaveSliceWidths03(tagW);
        }
        step = kE;
        break;
      case kE: {
        step = kDone;
        // Up to 4 lines of difference count as the same height, and of the width just a narrower
        // one counts as a change. setH comes from the settings, whereas the width is compared with
        // the one in memory.
        int d = tagH - setH;
        if (!(S > 0 && (d > 4 || d < -4 || tagW < Rx().ResW.load()))) break;
        // A restart held for the stream's first picture (or one already
        // under way after it) takes the slice layout from the picture's own
        // slices: laid out here as well, from the stated height, a thread
        // race decided which one the next start opened the codec with (a
        // last slice of 536 lines against the 544 its pictures are coded
        // at), and the first picture of that start restarted again.
        if (g_heldCode.load() != 0 || EmergencyExit.load() != 0) {
          LogLine("Slice layout for %dx%d left to the stream's first picture\n", tagW, tagH);
          break;
        }
        // Work out the new slice layout before anything is stored: a slice
        // height that is not positive is refused.
        int s2 = S;
        // A 540-line picture in 8 slices goes down to 2 here and keeps them, as the next test
        // exempts 540.
        if (s2 >= 4 && tagH < 720) s2 = 2;
        if (s2 >= 2 && tagH < 576 && tagH != 540) s2 = 0;
        // Eight slices at these widths mean two pictures of four slices each. For 1280x720 the
        // heights therefore come from a division by 4, and slices 3 and 7 both take the rest.
        // 3840x2160 in 8 slices is not stacked: slice 7 alone takes the rest.
        const bool stacked = s2 == 8 && tagH != 2160 && (tagW == 1280 || tagW == 1920);
        // The heights of slices 0, 1, 3 and 7 (2, 4, 5 and 6 are h): the
        // last slice takes the rest of two or of eight, and of four slices
        // of 720 lines (each eye of a stacked picture has four).
        int h = 0, h1 = 0, h3 = 0, h7 = 0;
        if (s2 > 0) {
          const SliceHeights slices = EqualSlices(tagH, stacked ? s2 / 2 : s2, tagH);
          h = slices.height;
          h1 = s2 == 2 ? slices.last : h;
          h3 = tagH == 720 && (s2 == 4 || stacked) ? slices.last : h;
          h7 = s2 == 8 && !stacked ? slices.last : h3;
          // h3 needs no test of its own: it either equals h or is passed on to h7. Leaving here
          // comes before Restart3, so a refused layout causes no restart either.
          if (h <= 0 || h1 <= 0 || h7 <= 0) {
            LogLine("Metadata slice layout refused: %d slices of %d lines for %dx%d\n", s2, h, tagW, tagH);
            break;
          }
        }
        Restart3();
        LogLine("RESOLUTION CHANGE IN META DATA %dx%d ==> %dx%d", setW, setH, tagW, tagH);
        Rx().ResH.store(tagH);
        WriteIntSetting(Setting::ResH, tagH);
        S = s2;
        Rx().Enable2Slice.store(S);  // in memory only
        if (S > 0) {
          Rx().SliceH[0] = h;
          // A stacked picture follows the stated width in both directions; otherwise just a
          // narrower width is taken over. All eight slice widths change with it, so they keep
          // matching ResW.
          if (tagW < Rx().ResW.load() || (stacked && tagW != Rx().ResW.load())) {
            Rx().ResW.store(tagW);
            WriteIntSetting(Setting::ResW, tagW);
            for (int k = 0; k < 8; k++) {
              Rx().SliceW[k] = tagW;
              WriteIntSetting(SliceWidthSetting(k), tagW);
            }
          }
          Rx().SliceH[1] = h1;
          Rx().SliceH[3] = h3;
          Rx().SliceH[2] = Rx().SliceH[4] = Rx().SliceH[5] = Rx().SliceH[6] = h;
          Rx().SliceH[7] = h7;
          // Memory holds all eight heights, the settings get those from slice 2 up to the slice
          // count: with S at 4, slices 2 and 3 are written.
          for (int k = 2; k < 8; k++)
            if (S > k) WriteIntSetting(SliceHeightSetting(k), Rx().SliceH[k]);
        }
        break;
      }
      case kDone:
        break;
    }
  }
}

// The InvertFields value for a source whose order follows SwapFields: 1 gives 2 and 0 gives 0.
// Another value, such as the -1 ResetMetadata leaves until the tag is seen, keeps the current
// setting.
int RuleS(int current) {
  if (Rx().Metadata.SwapFields == 1) return 2;
  if (Rx().Metadata.SwapFields == 0) return 0;
  return current;
}
// The reverse of RuleS: SwapFields 1 gives 0 and 0 gives 2.
int RuleT(int current) {
  if (Rx().Metadata.SwapFields == 1) return 0;
  if (Rx().Metadata.SwapFields == 0) return 2;
  return current;
}

// When this packet restarts the decoder (for its frame rate, field order or
// size) and states the size of single pictures, the next start plans that
// size at once, as its pictures carry it (1080 lines coded at 1088): the
// geometry check of their first picture then needs no second restart.
void PlanStreamSizeForRestart() {
  // Looks at the codes gathered so far, so it has to run after the items and the field order rules
  // have made their requests. A new stream id is handled later in the packet and does not cause a
  // planned size by itself.
  if (g_pendingCode.load() < 3 || Rx().Metadata.VideoSource == -1 || Rx().MetadataAbn.load() != 0 || Rx().Enable2Slice.load() != 0)
    return;
  // Just the height may be padded. The width must be one the header carries unchanged, so
  // 1920x1080 is planned as 1920x1088, 8 lines over and within the limit.
  const int w = Rx().Metadata.ResW, h = PaddedPictureSize(Rx().Metadata.ResH);
  // Only the coding alignment (under 16 lines) is planned: a height the
  // header carries only far above it (2160 at 2704) comes in slices.
  if (!SizeInRange(w, Rx().Metadata.ResH) || PaddedPictureSize(w) != w || h <= 0 || h - Rx().Metadata.ResH >= 16) return;
  if (w == Rx().ResW.load() && h == Rx().ResH.load()) return;
  LogLine("Restart plans the stream's picture size %dx%d\n", w, h);
  StoreSize(w, h);
}

// Picks InvertFields for heights under 720 while AutoFields is on. A change is stored in memory
// and in the settings before the restart is requested, so the next packet with the same values
// finds wanted equal to old and asks for none.
void ApplyFieldOrderRules(int tagH) {
  if (!Out().AutoFields.load() || tagH <= 0 || tagH >= 720) return;
  const int old = Rx().InvertFields.load();
  int wanted = old;
  // ResetMetadata sets the source to -1, so new metadata counts as unseen until its own tag
  // arrives. Without a source, heights below 480 and 540 go to 0 and the others keep the current
  // order.
  const bool sourceSeen = Rx().Metadata.VideoSource != -1;
  if (!sourceSeen) {
    if (tagH < 480 || tagH == 540) wanted = 0;
  } else if (Rx().Metadata.Deinterlace || tagH < 480) {
    wanted = 0;
  } else {
    const int src = Rx().Metadata.VideoSource;
    const int os = Rx().Metadata.OsCode;
    // Codes 8 and 3 have their own tables, every other code uses the last one. A source missing
    // from the table keeps the current order, except under code 3, where it gets 2. Example: code
    // 8, source 3 and SwapFields 1 go through RuleT and give 0.
    if (os == 8) {
      if (src == 0 || src == 4) wanted = RuleS(old);
      else if (src == 3) wanted = RuleT(old);
    } else if (os == 3) {
      wanted = (src == 1 || src == 4 || src == 5) ? RuleT(old) : 2;
    } else {
      if (src == 0 || src == 2 || src == 4) wanted = RuleS(old);
      else if (src == 3) wanted = RuleT(old);
    }
  }
  const char* prefix = sourceSeen ? "" : "DEFAULT ";
  if (wanted != old) {
    LogLine("%sAUTOMATIC FIELDS ORDER NEED CHANGE: OLD=%d NEW=%d\n", prefix, old, wanted);
    Rx().InvertFields.store(wanted);
    WriteIntSetting(Setting::InvertFields, wanted);
    Restart3();
  } else if (Logging()) {
    LogConsole("%sAUTOMATIC FIELDS ORDER IS CORRECT: OLD=%d NEW=%d\n", prefix, old, wanted);
  }
}

// Takes the rate in hundredths of a frame per second, so 5994 is 59.94. The match is exact: a rate
// not listed gives 0, and TAG_FPS hands that on to SwitchVideoStandard as well.
int StandardFromFps(int fps) {
  switch (fps) {
    case 2398: return 2;
    case 2400: return 4;
    case 2500: return 1;
    case 3000: return 5;
    case 5000: return 6;
    case 5994: return 7;
    case 6000: return 8;
    default: return 0;
  }
}

// Reads a fixed-width value of an item; false when the payload ends first.
bool ReadValue(const uint8_t* v, const uint8_t* end, int width, uint32_t* out) {
  // A value longer than the width is accepted and its further bytes are ignored. On false, *out
  // stays untouched.
  if (end - v < width) return false;
  *out = width == 1 ? v[0] : width == 2 ? ReadLE16(v) : ReadLE32(v);
  return true;
}

// Calls visit(tag, value, length) for each tagged item of a list `length`
// bytes long, in order. The list ends at a zero tag, at a tag without its
// length byte and at an item that runs past the list (that item is not
// visited). Returns the tag of such an item, 0 when the list ended otherwise.
template <typename Visit>
int ForEachItem(const uint8_t* items, int length, Visit&& visit) {
  // Example with length 5: the bytes 5, 2, 10, 20, 0 visit tag 5 with two value bytes, move pos to
  // 4 and end at the zero tag. With 5, 9, 10, 20, 0 the item would end at 11, past the list, so 5
  // is returned. Items before such a one have been visited by then, and an item of length 0 is
  // visited too.
  for (int pos = 0; pos < length;) {
    const int tag = items[pos];
    if (tag == 0 || pos + 1 >= length) break;
    const int len = items[pos + 1];
    if (pos + 2 + len > length) return tag;
    visit(tag, items + pos + 2, len);
    pos += 2 + len;
  }
  return 0;
}

struct WalkResult {
  // Set by a nonzero ABN value; an ABN item of 0 counts as not seen, and ProcessMetadataPacket
  // then clears the ABN figures.
  bool abnSeen = false;
  bool resHSeen = false, resWSeen = false;
};

// Stores one item. A value too short for its tag is skipped and the earlier one stays. This runs
// for every packet, also when the checksum has not changed, so cases with a costly effect (Wide,
// VR) first compare with the value in use; without that, each repeat would clean up the output or
// restart again.
void ApplyItem(int tag, const uint8_t* v, int len, const uint8_t* end, WalkResult* w) {
  uint32_t x = 0;
  const bool log = Logging();
  switch (tag) {
    case TAG_VIDEO_SOURCE:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().Metadata.VideoSource = int(x);
      if (log) LogLine("TAG VIDEO SOURCE %d\n", int(x));
      return;
    case TAG_SWAP_FIELDS:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().Metadata.SwapFields = int(x);
      if (log) LogLine("TAG SWAP FIELDS %d\n", int(x));
      return;
    case TAG_DEINTERLACE:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().Metadata.Deinterlace = int(x);
      if (log) LogLine("TAG DEINTERLACE %d\n", int(x));
      return;
    case TAG_VIDEO_RES_H:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.ResH = int(x);
      w->resHSeen = true;
      if (log) LogLine("TAG VIDEO RES H %d\n", int(x));
      return;
    case TAG_VIDEO_RES_W:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.ResW = int(x);
      w->resWSeen = true;
      if (log) LogLine("TAG VIDEO RES W %d\n", int(x));
      return;
    case TAG_WIDE:
      if (!ReadValue(v, end, 1, &x)) return;
      if (log) LogLine("TAG Wide=%d\n", int(x));
      if (int(x) != Rx().Metadata.Wide) {
        int old = Rx().Metadata.Wide;
        Rx().Metadata.Wide = int(x);
        Rx().Wide.store(int(x));
        WriteIntSetting(Setting::Wide, int(x));
        // Leaving the value 0 needs no cleanup; ResetMetadata keeps to the same rule.
        if (old != 0) CleanupVideoOutput();
      }
      return;
    case TAG_ENCODER_START_TIME: {
      if (!ReadValue(v, end, 4, &x)) return;
      uint32_t stored = Rx().EncoderStartTime.load();
      // The start time may stay or grow, not go back; a stored 0 accepts any value.
      if (stored != 0 && x < stored) {
        LogConsoleThrottled("TAG Encoder Start Time err OLD=0x%x NEW=0x%x\n", stored, x);
      } else {
        Rx().EncoderStartTime.store(x);
        if (log) LogLine("TAG Encoder Start Time=0x%x\n", x);
      }
      return;
    }
    case TAG_FPS:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.Fps = int(x);
      if (log) LogLine("TAG FPS=%f %d InputStandard=%d\n", double(x) / 100.0, int(x), int(Out().InputStandard.load()));
      SwitchVideoStandard(StandardFromFps(int(x)));
      return;
    case TAG_OS:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().Metadata.OsCode = int(x);
      if (log && x == 1) LogLine("TAG OS=WIN32\n");
      if (log && x == 2) LogLine("TAG OS=WIN64\n");
      return;
    case TAG_VERSION:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.Version = float(x) / 100.0f;
      if (log) LogLine("TAG version=%f\n", double(Rx().Metadata.Version));
      return;
    case TAG_ABN:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().MetadataAbn.store(int(x));
      if (x != 0) w->abnSeen = true;
      if (log) LogLine("TAG ABN %d\n", int(x));
      return;
    case TAG_ABN_LATENCY:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.AbnLatency = int(x);
      if (log) LogLine("TAG ABN_LATENCY %d\n", int(x));
      return;
    case TAG_ABN_BITRATE:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.AbnBitrate = int(x);
      if (log) LogLine("TAG ABN BITRATE %d\n", int(x));
      return;
    case TAG_ABN_TIME_LEFT:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().Metadata.AbnTimeLeft = int(x);
      if (log) LogLine("TAG ABN TIME_LEFT%d\n", int(x));
      return;
    case TAG_MIN_JITTER1:
      if (!ReadValue(v, end, 2, &x)) return;
      // Stored with a ceiling of 26250, while the log shows the value as received: 30000 is logged
      // and 26250 kept.
      Rx().MetadataMinJitter1.store(x > 26250 ? 26250 : int(x));
      if (log) LogLine("TAG Min JITTER1 %d\n", int(x));
      return;
    case TAG_MIN_JITTER2:
      if (!ReadValue(v, end, 2, &x)) return;
      Rx().MetadataMinJitter2.store(x > 26250 ? 26250 : int(x));
      if (log) LogLine("TAG Min JITTER2 %d\n", int(x));
      return;
    case TAG_AUDIO_ONLY:
      if (!ReadValue(v, end, 1, &x)) return;
      Rx().AudioOnly.store(int(x));
      if (log) LogLine("TAG AUDIO ONLY %d\n", int(x));
      return;
    case TAG_VR:
      if (!ReadValue(v, end, 1, &x)) return;
      if (log) LogLine("TAG VR %x\n", x);
      // The new mode is stored before the restart is requested, so the next packet with the same
      // value does not ask again.
      if (int(x) != Out().VRMode.load()) {
        LogLine("VR Mode Switch, was %x new %x\n", unsigned(Out().VRMode.load()), x);
        Out().VRMode.store(int(x));
        WriteIntSetting(Setting::VRMode, int(x));
        Rx().Metadata.VrMode = int(x);
        Restart3();
      }
      return;
    default: {
      // The texts have no fixed width; StoreMetadataText cuts them to the buffer.
      int t = TextIndex(tag);
      if (t >= 0) {
        StoreMetadataText(v, len, kTextNames[t], Rx().Metadata.Texts[t]);
        return;
      }
      if (log) LogLine("UNKNOW TAG=%d, len=%d\n", tag, len);
      return;
    }
  }
}

}  // namespace

namespace {
// Null until SetVideoCleanupHook is called; CleanupVideoOutput does nothing until then.
std::atomic<void (*)()> g_cleanupVideo{nullptr};
}  // namespace

void SetVideoCleanupHook(void (*cleanup)()) { g_cleanupVideo = cleanup; }

void CleanupVideoOutput() {
  // The pointer is loaded once, so a hook cleared by another thread between test and call cannot
  // turn into a null call.
  if (void (*cleanup)() = g_cleanupVideo.load()) cleanup();
}

// Returns 1 when the code went into EmergencyExit at once, 0 when it was gathered. While
// gathering, the highest code wins: 3 followed by 2 leaves 3. Outside of it the latest code
// replaces the one before.
int RequestEmergencyExit(int code) {
  if (g_processing.load()) {
    if (code > g_pendingCode.load()) g_pendingCode.store(code);
    return 0;
  }
  EmergencyExit.store(code);
  return 1;
}

// True means the code has been taken over and the caller must not store it in EmergencyExit. Codes
// other than kExitFormatChange are not held, nor is a first one once this start has assembled a
// picture.
bool HoldFormatRestartForFirstPicture(int code) {
  // A restart already held takes in any later one: it is made anyway, with
  // what the first picture shows.
  if (code != kExitFormatChange || (g_heldCode.load() == 0 && !NoPictureAssembledThisStart())) return false;
  // The exchange shows whether a code was held before: the first one alone sets the time, so later
  // requests do not prolong the wait.
  if (g_heldCode.exchange(code) == 0) {
    g_heldSince.store(platform::TimeGetTime());
    LogLine("Restart for the stream's format waits for its first picture\n");
  }
  return true;
}

// Reads without clearing; the restart stays held until ClearHeldFormatRestart. waitedMs may be
// null and gets 0 when nothing is held.
int HeldFormatRestart(uint32_t* waitedMs) {
  const int code = g_heldCode.load();
  if (waitedMs) *waitedMs = code != 0 ? platform::TimeGetTime() - g_heldSince.load() : 0;
  return code;
}

void ClearHeldFormatRestart() { g_heldCode.store(0); }

// Drops a code left over from before. Each call needs an EndMetadataProcessing after it: until
// then no request reaches EmergencyExit.
int BeginMetadataProcessing() {
  g_processing.store(1);
  g_pendingCode.store(0);
  return 1;
}

// Gathering is switched off before the code is taken, so requests made from then on go straight to
// EmergencyExit. Returns 1 when EmergencyExit was set; 0 covers both no code and a held one.
int EndMetadataProcessing() {
  g_processing.store(0);
  int code = g_pendingCode.exchange(0);
  if (code != 0) {
    if (HoldFormatRestartForFirstPicture(code)) return 0;
    EmergencyExit.store(code);
    return 1;
  }
  return 0;
}

// Width and height come from a single load, so they belong to the same packet: 1920x1088 is held
// as 0x07800440. On false the out-parameters stay untouched.
bool StatedPictureSize(int* width, int* height) {
  const uint32_t size = g_statedSize.load();
  if (size == 0) return false;
  *width = int(size >> 16);
  *height = int(size & 0xFFFF);
  return true;
}

bool PictureSizeAsStated(int* width, int* height) {
  const uint32_t size = g_pictureSize.load();
  if (size == 0) return false;
  *width = int(size >> 16);
  *height = int(size & 0xFFFF);
  return true;
}

// ResetMetadata(0) brings the checksum back to 0 and so lets the wait begin anew.
bool StreamMetadataAwaited() {
  return Rx().MetadataChecksum.load() == 0 && Rx().StreamFilePathSet.load() == 0 && ActiveStreamCarriesMetadata();
}

const char* TextOrNA(const char* text) { return text ? text : "N/A"; }

// The value carries no terminator, so one is added; buffer must have room for kMetadataTextSize
// bytes. A longer text is cut, a negative length stores an empty one.
void StoreMetadataText(const uint8_t* value, int length, const char* name, char* buffer) {
  if (length < 0) length = 0;
  if (length > kMetadataTextSize - 1) length = kMetadataTextSize - 1;
  std::memcpy(buffer, value, size_t(length));
  buffer[length] = 0;
  if (Logging()) LogLine("TAG METADATA %s:   %s\n", name, buffer);
}

// Starts a new set of metadata, or clears it with checksum 0, which also leaves Wide alone. It
// must run before the items are applied, as it wipes texts, source and field order that the walk
// then fills in. Width, height and frame rate are not touched and hold until an item replaces
// them.
void ResetMetadata(uint32_t checksum) {
  LogConsole("Metadata reset CRC=0x%x\n", checksum);
  if (checksum != 0) {
    int w = ReadIntSetting(Setting::Wide);
    if (w != Rx().Metadata.Wide && Rx().Metadata.Wide != 0) CleanupVideoOutput();
    Rx().Metadata.Wide = w;
  }
  for (auto& t : Rx().Metadata.Texts) t[0] = 0;
  g_statedSize.store(0);
  g_pictureSize.store(0);
  Rx().Metadata.VideoSource = -1;
  Rx().Metadata.SwapFields = -1;
  Rx().MetadataMinJitter1.store(0);
  Rx().MetadataMinJitter2.store(0);
  Rx().AudioOnly.store(0);
  Rx().MetadataTagsLogging.store(1);
  Rx().MetadataChecksum.store(checksum);
  Rx().RebufferStartTime.store(0);
  Rx().FirstRebuffer.store(1);
  Rx().LastLossTime.store(ReceiveClockMs());
}

// Starts from the stream id, so the same items in another stream give another sum. Example: stream
// 1 with one counted item of tag 5, length 1 and value 2 runs through 1, 7, 15 and 32. The
// rotation makes the order of the items matter.
uint32_t MetadataItemsChecksum(uint8_t streamId, const uint8_t* items, int length) {
  uint32_t h = streamId;
  ForEachItem(items, length, [&h](int tag, const uint8_t* value, int len) {
    h = Rotl1(h) + uint32_t(tag);
    h = Rotl1(h) + uint32_t(len);
    if (!ExcludedFromChecksum(tag))
      for (int i = 0; i < len; i++) h = Rotl1(h) + value[i];
  });
  return h;
}

namespace {
// The tagged items behind the fixed fields (at most 10 bytes) and the
// 0x12 0x34 marker with its version byte; false when the packet has none.
bool TaggedItems(const uint8_t* p, int n, const uint8_t** items, int* length) {
  // With fewer than 10 bytes L equals n and the next test fails, so the shortest packet accepted
  // has 13 bytes. Its item list is then empty, which still returns true.
  const int L = n < 10 ? n : 10;
  if (n < L + 3 || p[L] != 0x12 || p[L + 1] != 0x34 || p[L + 2] < 0x20) return false;
  *items = p + L + 3;
  *length = n - (L + 3);
  return true;
}

// What a packet's items say of the picture size, read without storing
// anything: the last width and height item each (true when its value was
// whole), and whether any item named the video source or an ABN in
// progress.
struct SizeItems {
  uint32_t w = 0, h = 0;
  bool haveW = false, haveH = false;
  bool source = false, abn = false;
};

// False when the packet has no tagged items.
bool ReadSizeItems(const uint8_t* p, int n, SizeItems* s) {
  const uint8_t* items = nullptr;
  int length = 0;
  if (!TaggedItems(p, n, &items, &length)) return false;
  ForEachItem(items, length, [s](int tag, const uint8_t* value, int len) {
    const uint8_t* end = value + len;
    uint32_t x = 0;
    if (tag == TAG_VIDEO_RES_W) s->haveW = ReadValue(value, end, 2, &s->w);
    if (tag == TAG_VIDEO_RES_H) s->haveH = ReadValue(value, end, 2, &s->h);
    if (tag == TAG_VIDEO_SOURCE && ReadValue(value, end, 1, &x)) s->source = true;
    if (tag == TAG_ABN && ReadValue(value, end, 1, &x) && x != 0) s->abn = true;
  });
  return true;
}
}  // namespace

// Needs both sides whole in this packet, but asks for neither a source nor a range: a stated 0 is
// handed out as 0.
bool MetadataPictureSize(const uint8_t* p, int n, int* width, int* height) {
  SizeItems s;
  if (!ReadSizeItems(p, n, &s) || !s.haveW || !s.haveH) return false;
  *width = int(s.w);
  *height = int(s.h);
  return true;
}

// Stricter than MetadataPictureSize: the source must be named in this very packet, whereas
// ProcessMetadataPacket also goes by one stored from an earlier packet.
bool MetadataStatesPictureSize(const uint8_t* p, int n, int* width, int* height) {
  SizeItems s;
  if (!ReadSizeItems(p, n, &s) || !s.source || s.abn || !s.haveW || !s.haveH || s.w == 0 || s.h == 0) return false;
  *width = int(s.w);
  *height = int(s.h);
  return true;
}

// Works in a fixed order: fixed fields, items and their rules, stream id, a restart already under
// way, then buffer and FEC changes. After kMetadataStored the gathering of restart codes is still
// open and needs EndMetadataProcessing; the return for a pending exit closes it itself, and the
// one for a short packet comes before it is opened.
MetadataOutcome ProcessMetadataPacket(const TransportPacketHeader& header, const uint8_t* p, int n,
                                      uint32_t sourceAddress, uint16_t sourcePort) {
  if (n < 6) {
    LogConsoleThrottled("Metadata packet too short (%d bytes), ignored\n", n);
    return kMetadataDropped;
  }
  const int size = ReadLE16(p);
  // Sent in hundredths of a second: 250 is 2.5 seconds.
  const float delay = float(ReadLE16(p + 2)) / 100.0f;
  const int bitRate = ReadLE16(p + 4);
  const int fecP = n >= 7 ? p[6] : 0;
  const int fecD = n >= 8 ? p[7] : 0;
  const int fecK = n >= 9 ? p[8] : 0;
  // A missing or zero shuffle becomes 1, because it is a factor of FEC_SIZE below and 0 would wipe
  // out the product.
  int fecS = n >= 10 ? p[9] : 1;
  if (fecS == 0) fecS = 1;

  // The old values must be read before the FEC stores below, as the change tests further down
  // compare with them.
  const int oldPrebuffer = Rx().BYTES_PREBUFFER.load();
  const int oldP = Rx().FEC_P_Enable.load(), oldD = Rx().FEC_Distance.load(), oldK = Rx().FEC_Packets.load(),
            oldS = Rx().FEC_Shuffle.load();
  // Stays at the old size when the packet states 0; otherwise the field counts units of 1024
  // bytes, so 2048 gives 2097152.
  int newPrebuffer = oldPrebuffer;
  if (size == 0)
    LogConsole("Zero BUFFER size received in METADATA packet!\n");
  else
    newPrebuffer = size * 1024;
  Rx().Metadata.BitRate = bitRate;
  if (newPrebuffer != oldPrebuffer) LogLine("INFO:BYTES_PREBUFFER has changed %d %d\n", oldPrebuffer, newPrebuffer);
  if (fecP != oldP) LogLine("INFO:FEC_P_Enable has changed\n");
  if (fecP != 0) {
    if (fecD != oldD) LogLine("INFO:FEC_Distance has changed\n");
    if (fecK != oldK) LogLine("INFO:FEC_Packets has changed\n");
    if (fecS != oldS) LogLine("INFO:FEC_Shuffle has changed\n");
  }
  Rx().FEC_P_Enable.store(fecP);
  Rx().FEC_Distance.store(fecD);
  Rx().FEC_Packets.store(fecK);
  Rx().FEC_Shuffle.store(fecS);

  BeginMetadataProcessing();
  const uint8_t* items = nullptr;
  int itemsLength = 0;
  if (TaggedItems(p, n, &items, &itemsLength)) {
    const uint32_t sum = MetadataItemsChecksum(header.StreamId, items, itemsLength);
    // A sum of 0 stands for no metadata in MetadataChecksum, so it neither resets nor counts as a
    // sign of metadata received.
    if (sum != 0) {
      Rx().LastMetadataTime.store(ReceiveClockMs());
      if (sum == Rx().MetadataChecksum.load()) {
        Rx().MetadataTagsLogging.store(0);
      } else {
        LogLine("METADATA PREV=0x%X NEW=0x%X\n", Rx().MetadataChecksum.load(), sum);
        ResetMetadata(sum);
        if (Logging()) {
          char ip[32];
          std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", sourceAddress & 0xFF, (sourceAddress >> 8) & 0xFF,
                        (sourceAddress >> 16) & 0xFF, sourceAddress >> 24);
          LogLine(">>>>>>>>>>>>>> BUFFER 2.0 <<>>>>>>>>>>>>>>\n");
          LogLine("IP: %s :%d\n", ip, int(sourcePort));
        }
      }
    }
    WalkResult w;
    // A value is read no further than its item, whatever width its tag has.
    const int overrun = ForEachItem(items, itemsLength, [&w](int tag, const uint8_t* value, int len) {
      ApplyItem(tag, value, len, value + len, &w);
    });
    if (overrun != 0) LogConsoleThrottled("Metadata item %d runs past the packet, ignored\n", overrun);
    // ABN ends with the first tagged packet that does not report it, without needing an explicit
    // 0.
    if (!w.abnSeen) {
      Rx().MetadataAbn.store(0);
      Rx().Metadata.AbnLatency = Rx().Metadata.AbnBitrate = Rx().Metadata.AbnTimeLeft = 0;
    }
    const bool sizeStated =
        Rx().Metadata.VideoSource != -1 && Rx().MetadataAbn.load() == 0 && Rx().Metadata.ResW > 0 && Rx().Metadata.ResH > 0;
    if (sizeStated) ApplyResolutionRules(Rx().Metadata.ResW, Rx().Metadata.ResH);
    const bool inRange = sizeStated && SizeInRange(Rx().Metadata.ResW, Rx().Metadata.ResH);
    // Out of range sizes publish 0, meaning none. For a stated 1080 lines the published height is
    // 1088.
    const int statedW = inRange ? PaddedPictureSize(Rx().Metadata.ResW) : 0;
    const int statedH = inRange ? PaddedPictureSize(Rx().Metadata.ResH) : 0;
    g_statedSize.store(statedW > 0 && statedH > 0 ? uint32_t(statedW) << 16 | uint32_t(statedH) : 0);
    const bool pictureSize = Rx().MetadataAbn.load() == 0 && SizeInRange(Rx().Metadata.ResW, Rx().Metadata.ResH);
    g_pictureSize.store(pictureSize ? uint32_t(Rx().Metadata.ResW) << 16 | uint32_t(Rx().Metadata.ResH) : 0);
    if (Rx().Metadata.ResH > 0) ApplyFieldOrderRules(Rx().Metadata.ResH);
    PlanStreamSizeForRestart();
  }

  // Stream identity and buffer changes.
  const int id = header.StreamId;
  const int current = Rx().CurrentStreamId.load();
  if (id != current) {
    LogLine("NEW  STREAM ID %d (old=%d) SKIP=%d EncoderStartTime=0x%x\n", id, current, 0, Rx().EncoderStartTime.load());
    // The first id after -1 and any id met while a stream file is open cause no restart here, and
    // CurrentStreamId is not changed for them at this point.
    if (current != -1 && !StreamFileOpenNow()) {
      ConsoleWrite("RESET STREAM ID\n");
      Rx().CurrentStreamId.store(id);
      Rx().RestartForNewStream.store(true);
      RequestEmergencyExit(3);
    }
  }
  // Requests of this packet are still gathered, so a code seen here was set before or by another
  // thread. The packet is dropped, but its own pending code is still handed on by
  // EndMetadataProcessing before the decoder is woken.
  if (EmergencyExit.load() != 0) {
    char ip[32];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", sourceAddress & 0xFF, (sourceAddress >> 8) & 0xFF,
                  (sourceAddress >> 16) & 0xFF, sourceAddress >> 24);
    LogConsoleThrottled("IP: %s :%d\n", ip, int(sourcePort));
    LogLine("EmergencyExit(%d) <<<<<<<<<<<<<<<<<<<<<<<\n", int(EmergencyExit.load()));
    EndMetadataProcessing();
    WakeDecoderUp();
    return kMetadataDropped;
  }
  bool changed = false;
  const char* reason = "";
  if (newPrebuffer != oldPrebuffer) {
    changed = true;
    reason = "BYTES_PREBUFFER has changed";
    Rx().PrebufferChanged.store(1);
  }
  if (fecP != oldP) {
    changed = true;
    reason = "FEC_P_Enable has changed";
  }
  if (fecP != 0) {
    if (fecD != oldD) changed = true, reason = "FEC_Distance has changed";
    if (fecK != oldK) changed = true, reason = "FEC_Packets has changed";
    if (fecS != oldS) changed = true, reason = "FEC_Shuffle has changed";
  }
  if (changed) {
    LogConsole("NEW ENCODER: %d(%d)FEC_PAR=%d(old:%d)\nFEC_D=%d(old:%d)\nFEC_PACK=%d(old:%d)\nFEC_SH=%d(old:%d)\nts=%d\n",
               id, current, fecP, oldP, fecD, oldD, fecK, oldK, fecS, oldS, int(header.TimeStamp));
    LogConsole("Reason: %s Buffer size=%d (old: %d)\n", reason, newPrebuffer, oldPrebuffer);
  }
  // With a stream file, FEC differences alone do not resync; a pending prebuffer change does.
  if (StreamFileOpenNow() && !Rx().PrebufferChanged.load()) changed = false;
  // Packets per FEC block. Mode 1 with shuffle 4 and distance 9 gives 4 * (9 + 1) = 40; mode 2
  // with shuffle 4, 10 packets and distance 3 gives 4 * (10 + 3) = 52. Other modes give 0.
  Rx().FEC_SIZE.store(fecP == 1 ? fecS * (fecD + 1) : fecP == 2 ? fecS * (fecK + fecD) : 0);

  if (changed) {
    Rx().ReceiveStats.LostPictures.store(0);
    Rx().ReceiveStats.RestoredSinceReset.store(0);
    // The new size is first stored here, so a packet dropped above leaves the old one and the next
    // packet finds the change again. The drain loop below reads it as its target.
    Rx().BYTES_PREBUFFER.store(newPrebuffer);
    char text[512];
    std::snprintf(text, sizeof text,
                  "RESYNC (%d,%d): New buffer size received, size=%dK, delay=%2.1f sec, FEC_SIZE=%d, Bitrate=%dKbps !",
                  id, current, newPrebuffer / 1024, double(delay), Rx().FEC_SIZE.load(), bitRate);
    LogConsole("%s\n", text);
    Rx().RequestedEncoderDelay.store(delay);
    Rx().RebufferStartTime.store(0);
    if (!StreamFileOpenNow()) {
      // One static buffer serves all calls and its contents are thrown away; two threads must not
      // be in here at once.
      static uint8_t drop[kMaxPacketSize + 16];
      // Drops the oldest packets until the buffer holds no more than the new size plus 2048 bytes,
      // so a smaller buffer takes effect at once. Data from a stream file is not dropped.
      while (Rx().BufferedBytes.load() > uint32_t(Rx().BYTES_PREBUFFER.load()) + 2048u) {
        const int before = GetPacketCount();
        TransportPacketHeader h;
        if (PullOldestPacket(drop, &h, 0) > 0) break;
        if (GetPacketCount() >= before) break;  // nothing moved: stop
      }
    }
    Rx().PrebufferChanged.store(0);
    // The request is raised last, when the new size is stored and the surplus is gone, so whoever
    // answers it under the lock finds both done.
    platform::CsGuard g(Rx().DataStackLock);
    RxFeedback().RebufferRequest.store(1);
  }
  return kMetadataStored;
}
