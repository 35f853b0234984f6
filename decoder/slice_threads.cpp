// Slice threads: each decodes its slice of a multi-slice frame and composes
// it into the output picture.
#include "decoder/slice_threads.h"

#include <atomic>

#include "codec/picture_format.h"
#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/startup_settings.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/settings_registry.h"
#include "picture/compose.h"
#include "platform/sync.h"

CodecPort CodecPortInUse;
const uint8_t* SliceAreaData[kMaxSlices] = {};
uint8_t* SliceTargetPlanes[3] = {};

namespace {
// The processor each slice thread bound itself to (-1: unbound), in the
// numbering of platform::SetCurrentThreadAffinity.
std::atomic<int> SliceThreadProcessor[kMaxSlices] = {-1, -1, -1, -1, -1, -1, -1, -1};
}  // namespace

int SliceProcessor(int slice, int slices, int processors, int fullDuplex) {
  if (processors <= 0) return -1;
  int p = slices > 0 ? int(float(processors) * float(slice) / float(slices)) : 0;
  if (fullDuplex) p += 1;
  return p < processors ? p : -1;
}

void SliceReleaseOrder(const int bound[kMaxSlices], int current, int order[kMaxSlices]) {
  int n = 0;
  for (int k = 0; k < kMaxSlices; ++k)
    if (current < 0 || bound[k] != current) order[n++] = k;
  for (int k = 0; k < kMaxSlices; ++k)
    if (current >= 0 && bound[k] == current) order[n++] = k;
}

void ReleaseSliceThreads() {
  int bound[kMaxSlices], order[kMaxSlices];
  for (int k = 0; k < kMaxSlices; ++k) bound[k] = SliceThreadProcessor[k].load(std::memory_order_relaxed);
  SliceReleaseOrder(bound, platform::CurrentCpuIndex(), order);
  for (int k : order)
    if (platform::Event* s = SliceStartEvent[k].load()) s->Set();
}

bool SliceHasExpectedSize(int k, int width, int height) {
  if (k < 0 || k >= kSliceCount) return false;
  if (k < 4) return width == Rx().SliceW[k] && height == Rx().SliceH[k];
  const int upper = k - 4;
  if (width != Rx().SliceW[upper]) return false;
  return height == Rx().SliceH[upper] || (k == 7 && height == Rx().SliceH[7]);
}

namespace {
bool StereoLayout() { return Rx().Enable2Slice == 8 && Rx().ResH != 2160 && (Rx().ResW == 1280 || Rx().ResW == 1920); }

void BindToProcessor(int k) {
  const int n = platform::AllowedCpuCount();
  const int fullDuplex = Options.FullDuplex || ReadIntSetting(Setting::FullDuplex);
  const int p = SliceProcessor(k, Rx().Enable2Slice, n, fullDuplex);
  SliceThreadProcessor[k].store(p >= 0 && p < 64 ? p : -1, std::memory_order_relaxed);
  if (p < 0 || p >= 64) return;
  const uint64_t mask = uint64_t(1) << p;
  // The call reports the previous mask; a few tries are enough to see our
  // own mask come back (the count comes from the allowed set, so the mask
  // can always be granted).
  platform::SetCurrentThreadAffinity(mask);
  for (int attempt = 0; attempt < 3; ++attempt)
    if (platform::SetCurrentThreadAffinity(mask) == mask) break;
}
}  // namespace

namespace {
// Whether slice k's data in `area` is decoded by a decoder of w x h, and if
// not, why.
enum class SliceData { kDecodes, kEmpty, kOutsideArea, kNotAPicture, kOtherSize };
SliceData CheckSliceData(const uint8_t* area, int w, int h, uint32_t* length, int* hw, int* hh) {
  *length = area ? ReadLE32(area) : 0;
  if (*length == 0) return SliceData::kEmpty;
  // The length comes from the network: the coded slice must lie inside its
  // area, or the slice is dropped.
  if (*length > uint32_t(kSliceAreaBytes - 4) || *length < 3) return SliceData::kOutsideArea;
  int type = 0, flag = 0;
  if (!CodecPortInUse.parsePictureHeader || CodecPortInUse.parsePictureHeader(area + 4, &type, hw, hh, &flag) == 0)
    return SliceData::kNotAPicture;
  return *hw == w && *hh == h ? SliceData::kDecodes : SliceData::kOtherSize;
}
}  // namespace

bool SliceDecoderPresent(int k) {
  if (CodecPortInUse.present) return CodecPortInUse.present(k);
  SliceDecoderInfo info;
  return CodecPortInUse.info && CodecPortInUse.info(k, &info);
}

bool SliceComposes(int k, const uint8_t* area) {
  SliceDecoderInfo info;
  if (!CodecPortInUse.info || !CodecPortInUse.info(k, &info) || !SliceHasExpectedSize(k, info.width, info.height))
    return false;
  if (k == 0 && !SliceDecoderPresent(1)) return false;  // slice 0 decodes beside slice decoder 1
  uint32_t length = 0;
  int hw = 0, hh = 0;
  return CheckSliceData(area, info.width, info.height, &length, &hw, &hh) == SliceData::kDecodes;
}

void DecodeSliceData(int k, const uint8_t* area, uint8_t* y, uint8_t* u, uint8_t* v) {
  SliceDecoderInfo info;
  if (!CodecPortInUse.info || !CodecPortInUse.info(k, &info)) return;
  const int w = info.width;
  const int h = info.height;
  if (CodecPortInUse.resetOutput) CodecPortInUse.resetOutput(k);
  uint32_t length = 0;
  int hw = 0, hh = 0;
  switch (CheckSliceData(area, w, h, &length, &hw, &hh)) {
    case SliceData::kDecodes: break;
    case SliceData::kEmpty: return;
    case SliceData::kOutsideArea:
      LogConsoleThrottled("Slice %d length %u outside its area, dropped\n", k, length);
      return;
    case SliceData::kNotAPicture:
      LogConsoleThrottled("NON RVXQ7 data farme ERROR!");
      return;
    case SliceData::kOtherSize:
      LogConsoleThrottled("HEADER error =%dx%d PCI=%dx%d\n", hw, hh, w, h);
      return;
  }
  if (CodecPortInUse.decodePicture) CodecPortInUse.decodePicture(k, area, size_t(length) + 4, w, h);
  SliceDecoderInfo decoded;
  if (!CodecPortInUse.info(k, &decoded)) return;
  const bool stereo = StereoLayout();
  const int count = stereo ? 8 : int(Rx().Enable2Slice);
  const int deviceHeight = DecoderHooksInUse.videoDeviceHeight ? DecoderHooksInUse.videoDeviceHeight() : 0;
  const int hd = deviceHeight >= 1080 && deviceHeight <= 1088 ? 1 : 0;
  // A repeat picture (also a damaged one, which is dropped like a repeat)
  // leaves the target planes as they were, holding an older picture: the
  // slice then shows its current picture again.
  uint8_t* const* planes = decoded.pictureType == kPictureRepeat ? decoded.current : decoded.target;
  ComposeTile(y, u, v, planes[0], planes[1], planes[2], Rx().ResW, Rx().ResH, w, h, Rx().ColorSpace, k, count, stereo ? 1 : 0, hd,
              stereo ? 1 : 0);
}

void DecodeSliceThread(int k) {
  { platform::CsGuard g(DecoderLock); }
  BindToProcessor(k);
  // Slice 0 decodes only beside slice decoder 1. The slice decoders are
  // opened before the slice threads start and closed after they end, so its
  // presence is looked at once here, and only its presence: this thread may
  // start late, while slice 1's thread already decodes a frame into that
  // decoder's fields.
  bool upperPairPresent = true;
  if (k == 0) upperPairPresent = SliceDecoderPresent(1);
  platform::Event* start = SliceStartEvent[k].load();
  while (SliceStopFlag[k].load() == 0) {
    if (EmergencyExit.load() != 0) break;
    start->Wait(platform::kInfinite);
    start->Reset();
    if (SliceStopFlag[k].load() != 0 || EmergencyExit.load() != 0) break;
    SliceDecoderInfo info;
    const bool present = upperPairPresent && CodecPortInUse.info && CodecPortInUse.info(k, &info);
    if (present && SliceHasExpectedSize(k, info.width, info.height))
      DecodeSliceData(k, SliceAreaData[k], SliceTargetPlanes[0], SliceTargetPlanes[1], SliceTargetPlanes[2]);
    if (platform::Event* done = SliceDoneEvents[k].load()) done->Set();
  }
  ConsolePrintf("d-thread id=%d closed...", k);
  platform::CsGuard g(DecoderLock);
  if (platform::Event* done = SliceDoneEvents[k].load()) done->Set();
  SliceThreadHandle[k] = false;
}
