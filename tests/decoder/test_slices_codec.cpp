// Slices decoded by the real codec on the slice threads and composed into
// the output picture equal the writer's reconstruction, frame by frame.
#include <gtest/gtest.h>

#if defined(QV_HAVE_PICTURE_WRITER)

#include <cstring>
#include <thread>
#include <vector>

#include "codec/slice_decoders.h"
#include "decoder/codec_binding.h"
#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "foundation/byte_order.h"
#include "tools/picture_writer/sequence.h"

namespace {

// lateSliceZero: slice 0's thread starts only once the first frame is
// handed out, while slice 1's thread decodes into its decoder (a thread
// start delayed by a busy machine).
void DecodeSequenceThroughSliceThreads(int width, int height, int slices, int chroma, int count = 8,
                                       bool lateSliceZero = false) {
  qvw::SequenceOptions o;
  o.width = width;
  o.height = height;
  o.slices = slices;
  o.chromaFormat = chroma;
  o.frames = count;
  o.sceneCut = count > 8 ? -1 : 5;
  const std::vector<qvw::EncodedFrame> frames = qvw::EncodeSequence(o);
  const std::vector<int> heights = qvw::SliceHeights(height, slices);
  int repeats = 0;
  for (const auto& fr : frames) repeats += fr.kind == qvw::FrameKind::Repeat ? 1 : 0;
  if (count > 8) {
    ASSERT_GT(repeats, 0) << "the sequence should hold repeat pictures";
  }

  const CodecPort saved = CodecPortInUse;
  BindCodec();
  Rx().ResW = width;
  Rx().ResH = height;
  Rx().Enable2Slice = slices;
  Rx().ColorSpace = chroma;
  for (int k = 0; k < 8; ++k) {
    Rx().SliceW[k] = width;
    Rx().SliceH[k] = k < slices ? heights[size_t(k)] : heights.back();
  }
  CodecPortInUse.startCodec();
  for (int k = 0; k < slices; ++k) {
    SliceDecoderInfo info;
    ASSERT_TRUE(CodecPortInUse.info(k, &info)) << k;
    ASSERT_EQ(info.height, heights[size_t(k)]) << k;
  }

  const size_t luma = size_t(width) * height;
  const size_t chromaBytes = chroma == 1 ? luma / 2 : luma / 4;
  std::vector<uint8_t> out(luma + 2 * chromaBytes, 0);
  std::vector<std::vector<uint8_t>> areas(8, std::vector<uint8_t>(kSliceAreaBytes, 0));
  platform::Event start[8], done[8];
  platform::Event* savedStart[8];
  platform::Event* savedDone[8];
  std::vector<std::thread> threads;
  EmergencyExit = 0;
  for (int k = 0; k < 8; ++k) {
    savedStart[k] = SliceStartEvent[k].load();
    savedDone[k] = SliceDoneEvents[k].load();
    SliceStartEvent[k].store(&start[k]);
    SliceDoneEvents[k].store(&done[k]);
    SliceStopFlag[k] = 0;
    SliceThreadHandle[k] = true;
    SliceAreaData[k] = areas[size_t(k)].data();
  }
  SliceTargetPlanes[0] = out.data();
  SliceTargetPlanes[1] = out.data() + luma;
  SliceTargetPlanes[2] = out.data() + luma + chromaBytes;
  for (int k = lateSliceZero ? 1 : 0; k < 8; ++k) threads.emplace_back([k] { DecodeSliceThread(k); });

  for (size_t f = 0; f < frames.size(); ++f) {
    for (int k = 0; k < slices; ++k) {
      const std::vector<uint8_t>& coded = frames[f].slices[size_t(k)];
      ASSERT_LE(coded.size() + 4, size_t(kSliceAreaBytes));
      // The writer's pictures carry their own 32-bit length first; a slice
      // without a picture has length 0.
      if (coded.empty())
        WriteLE32(areas[size_t(k)].data(), 0);
      else
        std::memcpy(areas[size_t(k)].data(), coded.data(), coded.size());
    }
    for (int k = 0; k < 8; ++k) start[k].Set();
    if (lateSliceZero && f == 0) threads.emplace_back([] { DecodeSliceThread(0); });
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(done[k].Wait(20000));
    for (int k = 0; k < slices; ++k) CodecPortInUse.swapReference(k);
    const auto& r = frames[f].reconstruction;
    ASSERT_EQ(size_t(r.width) * r.height, luma);
    EXPECT_EQ(0, std::memcmp(out.data(), r.y.data(), luma)) << "Y of frame " << f;
    EXPECT_EQ(0, std::memcmp(out.data() + luma, r.u.data(), chromaBytes)) << "U of frame " << f;
    EXPECT_EQ(0, std::memcmp(out.data() + luma + chromaBytes, r.v.data(), chromaBytes)) << "V of frame " << f;
  }

  for (int k = 0; k < 8; ++k) SliceStopFlag[k] = 1;
  for (int k = 0; k < 8; ++k) start[k].Set();
  for (auto& t : threads) t.join();
  for (int k = 0; k < 8; ++k) {
    SliceStartEvent[k].store(savedStart[k]);
    SliceDoneEvents[k].store(savedDone[k]);
  }
  CodecPortInUse.closeVideoCodec();
  CodecPortInUse = saved;
  Rx().Enable2Slice = 0;
}

TEST(SlicesThroughTheCodec, EightSlices420) { DecodeSequenceThroughSliceThreads(128, 128, 8, 0); }
TEST(SlicesThroughTheCodec, FourSlices422) { DecodeSequenceThroughSliceThreads(96, 128, 4, 1); }
TEST(SlicesThroughTheCodec, LongerSequenceWithRepeats) { DecodeSequenceThroughSliceThreads(128, 128, 4, 0, 25); }
// Slice 0's thread looks at slice decoder 1 as it starts: only whether it
// exists, not the fields slice 1's thread writes meanwhile (a data race
// that ThreadSanitizer reports).
TEST(SlicesThroughTheCodec, SliceZeroStartingWhileSliceOneDecodes) {
  DecodeSequenceThroughSliceThreads(128, 128, 2, 0, 4, true);
}

}  // namespace

#endif
