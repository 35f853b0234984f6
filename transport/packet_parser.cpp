#include "transport/packet_parser.h"

#include <cstdlib>
#include <cstring>

#include "codec/depacketizer.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "platform/zero_pages.h"
#include "transport/audio/audio_decode.h"
#include "transport/data_stack.h"
#include "transport/shared_values.h"
#include "transport/metadata.h"
#include "transport/packet_header.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/test_hooks.h"


namespace {

// CompletedPictureCount when this start's transport began.
std::atomic<uint32_t> g_picturesAtStart{0};

// Fields of the picture packet header at the start of a video payload.
constexpr int kPicturePacketMinLength = 13;
constexpr int kMaxCollected = 511;

uint8_t* g_slots = nullptr;   // kVideoPacketSlots x kVideoPacketSlotSize
int g_lengths[kVideoPacketSlots];
uint8_t* g_picture = nullptr;  // rebuilt coded picture, before it is copied into its area
FrameRecord* g_building = nullptr;
int g_collected = 0;
int g_sliceId = 0;
int g_pictureComplete = 0;
int g_lastPictureNumber = -1;
// A frame of slices ended before all its slices came (its record is published
// with the missing slices empty), and the packet of the next frame that ended
// it, filed into the next record.
bool g_frameEnded = false;
bool g_hasPending = false;
TransportPacketHeader g_pendingHeader;
int g_pendingLength = 0;
uint8_t g_pending[kVideoPacketSlotSize];

// Room for the largest picture the 512 slots can carry, with its length.
constexpr size_t kPictureBufferSize = size_t(kVideoPacketSlots) * kVideoPacketSlotSize + 4096;
constexpr size_t kSlotsBytes = size_t(kVideoPacketSlots) * kVideoPacketSlotSize;

uint8_t* Slot(int i) { return g_slots + size_t(i) * kVideoPacketSlotSize; }
uint32_t TotalLength(const uint8_t* p) { return ReadLE32(p + 4); }
int PictureNumber(const uint8_t* p) { return p[10]; }
// The packet count byte; 0 stands for 256 packets.
int PacketCount(const uint8_t* p) { return PicturePacketCount(p); }
int PacketIndex(const uint8_t* p) { return p[12]; }

void StartRecord(FrameRecord* r) {
  r->PcmBytes = 0;
  r->VideoBytes = 0;
  r->CaptionBytes = 0;
  r->AncillaryWords = 0;
  r->AudioPacketBytes = 0;
  r->VideoPacketBytes = 0;
  r->VideoPacketOverhead = 0;
  int s = Rx().Enable2Slice.load();
  r->SliceCount = (s == 2 || s == 4 || s == 8) ? s : 0;
  r->NumSlicesReceived = 0;
  for (int k = 0; k < kSliceAreas; k++) WriteLE32(r->Slices[k], 0);
  r->VideoTimeStamp = -1;
  g_collected = 0;
  g_sliceId = 0;
  Rx().ParserSliceId.store(0);
  g_building = r;
}

void RequestFormatRestart() {
  if (HoldFormatRestartForFirstPicture(kExitFormatChange)) return;
  if (RequestEmergencyExit(kExitFormatChange) == 1) WakeDecoderUp();
}

int FileVideoPacket(FrameRecord* r, const TransportPacketHeader& h, int length) {
  r->VideoPacketBytes += length;
  uint8_t* P = Slot(g_collected);
  if (length < kPicturePacketMinLength) {
    LogConsoleThrottled("Short picture packet dropped, size=%d\n", length);
    return 0;
  }
  g_lengths[g_collected] = length;
  int is422 = 0, slices = 0, sliceId = 0;
  ClassifyVideoType(h.Type, &is422, &slices, &sliceId);
  const bool slicesConfigured = r->SliceCount > 0;
  uint8_t* F = Slot(0);

  // A packet of the next frame while slices of this one are still missing:
  // this frame ends here with those slices empty, and the packet begins the
  // next frame's record. (Filing it into this record instead would mix the
  // next frame's slice into this one and drop the rest of the next frame.)
  if (slicesConfigured && r->NumSlicesReceived > 0 && r->VideoTimeStamp != -1 &&
      int32_t(h.TimeStamp) != r->VideoTimeStamp) {
    CountLostPicture();
    if (LogLevel.load() > 1)
      LogConsole("TIME STAMP X!!!!!!!!!!!!!!!!!!! sliceid=%d, NumSlicesReceived=%d VTIME=%8x TS=%8x\n", sliceId,
                 r->NumSlicesReceived, unsigned(r->VideoTimeStamp), unsigned(h.TimeStamp));
    r->VideoPacketBytes -= length;
    std::memcpy(g_pending, P, size_t(length));
    g_pendingHeader = h;
    g_pendingLength = length;
    g_hasPending = true;
    g_collected = 0;
    g_frameEnded = true;
    g_pictureComplete = 1;
    return 1;
  }

  if (g_collected == 0 && PacketIndex(P) != 0) return 0;
  if (slicesConfigured && g_collected == 0 && r->VideoTimeStamp == -1 && sliceId != 0) {
    if (LogLevel.load() > 1) LogConsoleThrottled("HD slice error, id=%d ", sliceId);
    return 0;
  }
  bool joined = false;
  if (PacketCount(P) == PacketCount(F) && PictureNumber(P) == PictureNumber(F) &&
      TotalLength(P) == TotalLength(F)) {
    for (int i = 0; i < g_collected; i++) {
      const uint8_t* E = Slot(i);
      if (PacketIndex(E) == PacketIndex(P) && PictureNumber(E) == PictureNumber(P) &&
          TotalLength(E) == TotalLength(P)) {
        if (LogLevel.load() > 1) LogConsole("Duplicate packet!\n");
        return 0;
      }
    }
    if ((!slicesConfigured || r->VideoTimeStamp == -1 || r->NumSlicesReceived == 0 ||
         int32_t(h.TimeStamp) == r->VideoTimeStamp) &&
        g_collected < kMaxCollected) {
      g_collected++;
      g_sliceId = sliceId;
      joined = true;
    }
  }
  if (!joined) {
    // Another picture began (or the slots are full): the collected one is lost.
    Rx().LastLossTime.store(ReceiveClockMs());
    CountLostPicture();
    g_sliceId = sliceId;
    if (LogLevel.load() > 1) {
      LogConsole("not ! restored seed=%d-- RC=%d  PT=%d-----------------[ID=%d]\n", PictureNumber(F),
                 g_collected, PacketCount(F), g_sliceId);
      if (slicesConfigured)
        LogConsole("TIME STAMP X!!!!!!!!!!!!!!!!!!! sliceid=%d, NumSlicesReceived=%d VTIME=%8x TS=%8x\n",
                   g_sliceId, r->NumSlicesReceived, unsigned(r->VideoTimeStamp), unsigned(h.TimeStamp));
    }
    if (slicesConfigured && r->VideoTimeStamp != -1) r->VideoTimeStamp = int32_t(h.TimeStamp);
    if (g_collected != 0) {
      std::memcpy(Slot(0), P, size_t(length));
      g_lengths[0] = length;
    }
    g_collected = 1;
  }
  Rx().ParserSliceId.store(g_sliceId);
  Rx().ReceiveStats.ParserVideoPackets++;

  F = Slot(0);
  if (g_collected != PacketCount(F)) return 0;
  // The picture is complete.
  if (is422 != Rx().ColorSpace.load()) {
    LogConsole(is422 ? "Changing color space to RVXQ_YUV422\n" : "Changing color space to RVXQ_YUV420\n");
    Rx().ColorSpace.store(is422);
    RequestFormatRestart();
  }
  if (slices != Rx().Enable2Slice.load()) {
    LogConsole("Changing number of slices old=%d new=%d\n", int(Rx().Enable2Slice.load()), slices);
    Rx().Enable2Slice.store(slices);
    RequestFormatRestart();
  }
  r->VideoTimeStamp = int32_t(h.TimeStamp);
  Rx().CompletedPictureCount++;
  Rx().ReceiveStats.ParserFrames++;
  g_pictureComplete = 1;
  return 1;
}

}  // namespace

// The slots and the picture are sized for the largest picture (512 packets)
// and mapped on demand: a picture of a few packets makes only its own few
// pages resident. A slot is read only after a packet was pulled into it, so
// its memory is never prepared beforehand (which would touch every page).
bool AllocateVideoPacketSlots() {
  if (!g_slots) g_slots = platform::AllocateZeroPages(kSlotsBytes);
  if (!g_picture) g_picture = platform::AllocateZeroPages(kPictureBufferSize);
  if (!g_slots || !g_picture) {
    FreeVideoPacketSlots();
    return false;
  }
  for (int i = 0; i < kVideoPacketSlots; i++) g_lengths[i] = 0;
  return true;
}

void FreeVideoPacketSlots() {
  platform::FreeZeroPages(g_slots, kSlotsBytes);
  g_slots = nullptr;
  platform::FreeZeroPages(g_picture, kPictureBufferSize);
  g_picture = nullptr;
}

const uint8_t* VideoPacketSlotsForTest(size_t* bytes) {
  if (bytes) *bytes = kSlotsBytes;
  return g_slots;
}

void ResetParserState() {
  g_picturesAtStart.store(Rx().CompletedPictureCount.load());
  g_building = nullptr;
  g_collected = 0;
  g_sliceId = 0;
  g_pictureComplete = 0;
  g_lastPictureNumber = -1;
  g_frameEnded = false;
  g_hasPending = false;
}

bool NoPictureAssembledThisStart() { return Rx().CompletedPictureCount.load() == g_picturesAtStart.load(); }

bool ParserBuilding(const FrameRecord* record) { return record && g_building == record; }
bool ParserHoldsPacket() { return g_hasPending; }

void ResetLastPictureNumber() { g_lastPictureNumber = -1; }

int PictureCompleteFlag() { return g_pictureComplete; }
void ClearPictureCompleteFlag() { g_pictureComplete = 0; }

void CountLostPicture() {
  Rx().ReceiveStats.LostPictures++;
  Rx().LastLossTime.store(ReceiveClockMs());
}

int ParsePacket(FrameRecord* record) {
  if (!g_slots) return 0;
  if (g_pictureComplete) return 1;
  if (g_building != record) StartRecord(record);
  FrameRecord* r = record;

  TransportPacketHeader h;
  uint8_t* buffer = Slot(g_collected);
  if (g_hasPending) {
    // The packet that ended the previous frame opens this one.
    g_hasPending = false;
    std::memcpy(buffer, g_pending, size_t(g_pendingLength));
    return FileVideoPacket(r, g_pendingHeader, g_pendingLength);
  }
  int length = PullOldestPacket(buffer, &h, 0);
  if (length < 0 || length > 2048) length = 0;
  if (length > kVideoPacketSlotSize) length = kVideoPacketSlotSize;
  if (length == 0) return 0;

  const uint32_t now = ReceiveClockMs();
  const bool video = ClassifyVideoType(h.Type, nullptr, nullptr, nullptr) == 1;
  if (video) {
    uint32_t last = Rx().Last_Decoded_Time_Stamp.load();
    if (last != 0 && int64_t(h.TimeStamp) - int64_t(last) > 1000000) {
      ConsolePrintf("TIME_STAMPS error!  time_stamp=%d Last_Decoded_Time_Stamp=%d\n", int(h.TimeStamp),
                    int(last));
    } else {
      Rx().Last_Decoded_Time_Stamp.store(h.TimeStamp);
    }
    Rx().LastDecodeTime.store(now);
  } else if (IsAudioType(h.Type)) {
    Rx().LastDecodeTime.store(now);
    Rx().LastDecodedAudioTimeStamp.store(h.TimeStamp);
  }

  const int type = h.Type;
  if (type >= 0xF9 && type <= 0xFE) return 0;
  if (type == PT_CAPTIONS) {
    AppendCaptions(r, buffer, length, h.TimeStamp);
    return 0;
  }
  if (type == PT_ANCILLARY) {
    AppendAncillaryWords(r, buffer, length, h.TimeStamp);
    return 0;
  }
  if ((type >= 0xA0 && type <= 0xA3) || (type >= 0xB0 && type <= 0xB3)) {
    const int code = 0xA0 | (type & 0x0F);
    Rx().AudioSamplingRate.store(type >= 0xB0 ? 48000 : 44100);
    r->AudioPacketBytes += length;
    int result = DecodeAudioPacket(code, r, buffer, length, h.TimeStamp);
    // A record is complete for audio only while no picture is being collected.
    g_pictureComplete = (result != 0 && g_collected == 0) ? 1 : 0;
    return g_pictureComplete;
  }
  if (video) return FileVideoPacket(r, h, length);
  if (type > 12) LogConsole("unknown packet type, id=0x%02X size=%d\n", type, length);
  return 0;
}

int AssembleFrame(FrameRecord* r) {
  if (!g_pictureComplete) return 0;
  if (g_frameEnded) {
    // Published as it stands; its missing slices stay empty.
    g_frameEnded = false;
    g_building = nullptr;
    g_pictureComplete = 0;
    return r->VideoBytes + r->PcmBytes;
  }
  if (r->SliceCount > 0) {
    if (g_collected > 0) r->NumSlicesReceived++;
    if (r->NumSlicesReceived >= r->SliceCount) {
      g_building = nullptr;
      g_pictureComplete = 0;
    }
    if (g_collected == 0) return r->VideoBytes + r->PcmBytes;
  } else {
    g_building = nullptr;
    g_pictureComplete = 0;
    r->VideoPacketBytes = 0;
    if (g_collected == 0) {
      r->VideoBytes = 0;
      return r->PcmBytes;
    }
  }
  const uint8_t* packets[kVideoPacketSlots];
  for (int i = 0; i < g_collected; i++) {
    r->VideoPacketBytes += g_lengths[i];
    r->VideoPacketOverhead += 4;
    packets[i] = Slot(i);
  }
  std::memset(g_picture, 0, 1024);
  int result = RestorePictureFromPackets(g_collected, g_picture, kPictureBufferSize, packets, g_lengths);
  bool lost = result != 100;
  if (!lost) {
    int first = PictureNumber(Slot(0));
    int expected = g_lastPictureNumber < 0 ? first : ((g_lastPictureNumber + 1) & 0xFF);
    if (expected != first && Rx().FEC_SIZE.load() != 0 && ((expected + 1) & 0xFF) == first) expected = first;
    if (expected != first) {
      if (LogLevel.load() > 1)
        LogConsole("Wrong frame seed!!!!!!!!!!!!!!!!!!!!!!!!!!!! came=%d expected=%d sliceID=%d \n", first,
                   expected, g_sliceId);
      CountLostPicture();
      Rx().LastLossTime.store(ReceiveClockMs());
    }
    g_lastPictureNumber = first;
  }
  // The length is checked against the area before anything is copied; a
  // picture that does not fit is lost like one that could not be rebuilt.
  uint32_t n = ReadLE32(g_picture);
  if (!lost && (n > uint32_t(kSliceAreaSize - 4) || n > kPictureBufferSize - 4)) {
    LogConsole("Picture too big for its area (%u bytes), dropped\n", n);
    lost = true;
    result = -1;
  }
  if (lost) {
    CountLostPicture();
    Rx().LastLossTime.store(ReceiveClockMs());
    if (r->SliceCount > 0) {
      WriteLE32(g_picture, 0);
      if (LogLevel.load() > 1) LogConsole("Slice DATA loss, clear,result=%d , ID=%d\n", result, g_sliceId);
    } else if (ReadLE32(g_picture) > uint32_t(kSliceAreaSize - 4)) {
      WriteLE32(g_picture, 0);  // no repeat picture to use
    }
  }
  n = ReadLE32(g_picture);
  if (r->SliceCount > 0) {
    if (g_sliceId >= 0 && g_sliceId < r->SliceCount) {
      std::memcpy(r->Slices[g_sliceId], g_picture, n + 4);
      r->VideoBytes += int(n + 4);
    }
  } else {
    std::memcpy(r->Slices[0], g_picture, n + 4);
    r->VideoBytes = int(n + 4);
  }
  g_collected = 0;
  return r->VideoBytes + r->PcmBytes;
}

void AppendCaptions(FrameRecord* r, const uint8_t* bytes, int length, uint32_t timeStamp) {
  if (length <= 0) return;
  if (r->CaptionBytes == 0) r->CaptionTimeStamp = timeStamp;
  if (length >= kCaptionAreaSize) return;
  int room = kCaptionAreaSize - r->CaptionBytes;
  int n = length < room ? length : room;
  if (n <= 0) return;
  std::memcpy(r->Captions + r->CaptionBytes, bytes, size_t(n));
  r->CaptionBytes += n;
}

void AppendAncillaryWords(FrameRecord* r, const uint8_t* bytes, int length, uint32_t timeStamp) {
  if (length <= 0) return;
  if (r->AncillaryWords == 0) r->CaptionTimeStamp = timeStamp;
  if (length >= kAncillaryAreaSize) return;
  for (int i = 0; i + 4 <= length; i += 4) {
    uint32_t w = ReadLE32(bytes + i);
    for (int k = 0; k < 3; k++) {
      if (r->AncillaryWords >= kAncillaryAreaSize) return;
      r->Ancillary[r->AncillaryWords++] = int32_t((w >> (10 * k)) & 0x3FF);
    }
  }
}
