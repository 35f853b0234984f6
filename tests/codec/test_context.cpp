// Decoder context: buffer layout, tables, rotation, arena estimate, and the
// picture driver on top of it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <vector>

#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/picture_format.h"
#include "codec/quant_tables.h"
#include "picture/output_dispatch.h"
#include "tools/picture_writer/intra_writer.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

struct Arena {
  size_t size;
  void* base;
  CodecPool* pool;
  Arena(int w, int h, int chroma) : size(EstimateDecoderMemory(w, h, chroma)) {
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    pool = CodecPoolInitZeroed(base, size);
  }
  ~Arena() { munmap(base, size); }
};

bool All(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

TEST(DecoderContext, OpenLaysOutFramedPlanes) {
  struct Case {
    int chroma;
    size_t c, chromaMargin;
  } cases[] = {{0, 103680, 23040}, {1, 207360, 46080}};
  for (const Case& k : cases) {
    Arena arena(720, 576, k.chroma);
    CodecContext* c = CreateDecoderContext(arena.pool, k.chroma);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->frameRate, 24.0f);
    ASSERT_EQ(OpenDecoder(c, 720, 576), 1);
    EXPECT_EQ(ChromaPlaneSize(c), k.c);
    const size_t n = 720 * 576;
    // Current planes and their margins read 128; target Y 0 with 0 margins,
    // chroma 128 with 128 margins; the older set is the previous one.
    EXPECT_TRUE(All(c->currentY - 128 * 720, n + 2 * 128 * 720, 128));
    EXPECT_TRUE(All(c->currentU - k.chromaMargin, k.c + 2 * k.chromaMargin, 128));
    EXPECT_TRUE(All(c->targetY - 128 * 720, n + 2 * 128 * 720, 0));
    EXPECT_TRUE(All(c->targetV - k.chromaMargin, k.c + 2 * k.chromaMargin, 128));
    EXPECT_TRUE(All(c->previousY, n, 0));
    EXPECT_EQ(c->olderY, c->previousY);
    EXPECT_TRUE(All(c->macroblockMap, (720 / 16) * (576 / 16), 3));
    EXPECT_EQ(c->blockRecordsU - c->blockRecordsY, ptrdiff_t(n / 64));
    EXPECT_EQ(c->blockRecordsV - c->blockRecordsU, ptrdiff_t(k.c / 64));
    EXPECT_EQ(c->quantMatrix[2][0], 8);
    EXPECT_EQ(c->quantMatrix[0][63], 330);
    EXPECT_EQ(c->modelMode, 0);
    EXPECT_EQ(c->workerIdle, 1);
    EXPECT_EQ(c->outputFormat, 0);
    // Every plane lies between its own margins inside one arena.
    EXPECT_EQ(c->currentY, c->marginBlocks[0][0] + PoolBlockSize(128 * 720));
  }
}

TEST(DecoderContext, SharedTables) {
  BuildClipTables();
  EXPECT_EQ(ClipTable[-1], 0);
  EXPECT_EQ(ClipTable[256], 255);
  EXPECT_EQ(HalfClipTable[-1], 127);
  EXPECT_EQ(HalfClipTable[1], 129);
  EXPECT_EQ(HalfClipTable[-256], 0);
  EXPECT_EQ(EighthClipTable[4], 129);
  EXPECT_EQ(EighthClipTable[-4], 127);
  EXPECT_EQ(QuarterClipTable[511], 255);
  BuildReciprocalTable16();
  EXPECT_EQ(ReciprocalTable16[0], 1);
  EXPECT_EQ(ReciprocalTable16[3], 5461);
  EXPECT_EQ(ReciprocalTable16[65535], 0);
  BuildQuantTables();
  EXPECT_EQ(ZigzagScan[2], 8);
  EXPECT_EQ(ZigzagScan[15], 5);
  EXPECT_EQ(ZigzagScan[63], 63);
  EXPECT_EQ(QuantTables[0][0][0], 32);           // 4 x 8
  EXPECT_EQ(QuantTables[1][15][63], 128 * 330);  // kept whole
  EXPECT_EQ(QuantTables[2][15][5], 128 * 16);
  EXPECT_EQ(QuantTables[2][14][1], 64 * 14);
  EXPECT_EQ(QuantTables[2][3][0], 16 * 8);
}

TEST(DecoderContext, Rotation) {
  Arena arena(64, 32, 0);
  CodecContext* c = CreateDecoderContext(arena.pool, 0);
  ASSERT_EQ(OpenDecoder(c, 64, 32), 1);
  uint8_t* a = c->currentY;
  uint8_t* b = c->targetY;
  uint8_t* p = c->previousY;
  struct Case {
    int type;
    uint8_t *current, *target, *previous, *older;
  } cases[] = {{kPictureInter, b, p, a, a}, {kPictureIntra, b, p, b, a}, {kPictureRepeat, a, b, p, p}};
  for (const Case& k : cases) {
    c->currentY = a, c->targetY = b, c->previousY = c->olderY = p;
    c->pictureType = k.type;
    SwapReferencePictures(c);
    EXPECT_EQ(c->currentY, k.current) << k.type;
    EXPECT_EQ(c->targetY, k.target) << k.type;
    EXPECT_EQ(c->previousY, k.previous) << k.type;
    EXPECT_EQ(c->olderY, k.older) << k.type;
  }
}

// The arena estimate holds every buffer of an open, for the sizes the
// decoder meets, including an odd one that has no padded size.
TEST(DecoderContext, EstimateHoldsEveryBuffer) {
  struct Size {
    int w, h, chroma;
  } sizes[] = {{16, 16, 0}, {720, 576, 1}, {1920, 1088, 0}, {3840, 272, 1}, {4096, 2160, 0}, {5000, 40, 0}, {1440, 16, 1}, {4096, 16, 0}};
  for (const Size& s : sizes) {
    Arena arena(s.w, s.h, s.chroma);
    CodecContext* c = CreateDecoderContext(arena.pool, s.chroma);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(AllocateDecoderBuffers(c, s.w, s.h), 1) << s.w << "x" << s.h;
    EXPECT_GT(arena.pool->freeTotal, 0);
    FreeDecoderContext(c);
    DeleteDecoderContext(c);
    EXPECT_EQ(arena.pool->usedCount, 0);
  }
}

TEST(DecoderContext, TooSmallPoolFailsOpen) {
  std::vector<uint8_t> storage(4 << 20);
  CodecPool* pool = CodecPoolInit(storage.data(), storage.size());
  SetCodecPoolMessageSink([](const char*, const char*) {});
  CodecContext* c = CreateDecoderContext(pool, 0);
  EXPECT_EQ(OpenDecoder(c, 720, 576), 0);
  SetCodecPoolMessageSink(nullptr);
}

struct DriverFixture : ::testing::Test {
  Arena arena{96, 64, 0};
  CodecContext* c = nullptr;
  void SetUp() override {
    c = CreateDecoderContext(arena.pool, 0);
    ASSERT_EQ(OpenDecoder(c, 96, 64), 1);
  }
};

TEST_F(DriverFixture, RepeatPictureReadsNothingAndKeepsPlanes) {
  std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(96, 64, 1);
  repeat.push_back(0x55);  // bytes behind the picture stay unread
  uint8_t* current = c->currentY;
  uint8_t* target = c->targetY;
  EXPECT_EQ(DecodePicture(c, repeat.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 7);
  EXPECT_EQ(c->pictureType, kPictureRepeat);
  EXPECT_EQ(c->headerFlag, 1);
  EXPECT_EQ(c->currentY, current);
  EXPECT_EQ(c->targetY, target);
  EXPECT_EQ(c->pictureCount, 1.0);
}

TEST_F(DriverFixture, WrongMarkerAndShortInput) {
  std::vector<uint8_t> bad = {3, 0, 0, 0, 0xD6, 0x20, 0xC0};
  EXPECT_EQ(DecodePicture(c, bad.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 0);
  EXPECT_EQ(c->pictureType, 0);
  EXPECT_EQ(c->pictureCount, 0.0);
  std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(96, 64);
  EXPECT_EQ(DecodePictureBounded(c, repeat.data(), 6, nullptr, nullptr, nullptr, 96, 64), 0);
  EXPECT_EQ(c->pictureCount, 0.0);
}

TEST_F(DriverFixture, ExpansionIntoTheScratchBlock) {
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(kPictureIntra, 96, 64));
  std::vector<uint8_t> header = {0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  w.AddCoded(header);
  const std::vector<uint8_t> picture = w.Finish();
  const uint8_t* out = ExpandPictureWithContext(c, picture.data(), picture.size());
  ASSERT_EQ(out, c->expandScratch);
  EXPECT_EQ(out[0], 7 + 12 - 4 + 2);
  EXPECT_EQ(out[8], 0x80 | 0x00);
  EXPECT_EQ(std::vector<uint8_t>(out + 9, out + 21), header);
  std::vector<uint8_t> bad = picture;
  bad[4] = 0;
  EXPECT_EQ(ExpandPictureWithContext(c, bad.data(), bad.size()), nullptr);
}

TEST_F(DriverFixture, PictureOfAnotherSizeIsRefused) {
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(kPictureIntra, 1920, 1088));
  w.AddRaw({0, 0});
  std::vector<uint8_t> picture = w.Finish();
  EXPECT_EQ(DecodePicture(c, picture.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 0);
  EXPECT_EQ(c->pictureType, 0);
  EXPECT_EQ(c->width, 96);
  // A repeat picture of another size is refused too, so the context's size
  // always stays the one its buffers hold.
  std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(1920, 1088);
  EXPECT_EQ(DecodePicture(c, repeat.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 0);
  EXPECT_EQ(c->width, 96);
  EXPECT_EQ(c->height, 64);
}

TEST_F(DriverFixture, UndecodablePictureIsDroppedLikeARepeat) {
  // An intra picture whose partitions end early: nothing rotates.
  qvw::CodedPictureWriter w;
  ASSERT_TRUE(w.Begin(kPictureIntra, 96, 64));
  w.AddRaw({1, 2, 3, 4});
  std::vector<uint8_t> picture = w.Finish();
  uint8_t* current = c->currentY;
  EXPECT_EQ(DecodePicture(c, picture.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 0);
  EXPECT_EQ(c->damaged, 1);
  EXPECT_EQ(c->pictureType, kPictureRepeat);
  EXPECT_EQ(c->currentY, current);
  EXPECT_EQ(c->pictureCount, 0.0);
}

// The driver's built-in output conversion: off with a negative format (as
// the decoder core always sets it), else the decoded picture, or for a repeat
// picture the current one, converted into the caller's destination.
TEST_F(DriverFixture, BuiltInOutputConversion) {
  qvw::PlanarImage flat;
  flat.Allocate(96, 64, 0);
  std::fill(flat.y.begin(), flat.y.end(), 77);
  std::fill(flat.u.begin(), flat.u.end(), 200);
  std::fill(flat.v.begin(), flat.v.end(), 30);
  qvw::IntraOptions o;
  o.coefficientCount = 1;
  const std::vector<uint8_t> intra = qvw::EncodeIntraPicture(flat, o, nullptr);
  const std::vector<uint8_t> repeat = qvw::MakeRepeatPicture(96, 64);
  const int pitch = 2 * 96;
  std::vector<uint8_t> packed(size_t(pitch) * 64, 1);
  auto decode = [&](const std::vector<uint8_t>& picture, int format) {
    c->outputFormat = format;
    return DecodePicture(c, picture.data(), nullptr, packed.data(), nullptr, nullptr, pitch, 64);
  };
  auto allPairsAre = [&](std::vector<uint8_t> quad) {
    for (size_t i = 0; i < packed.size(); i += 4)
      if (!std::equal(quad.begin(), quad.end(), packed.begin() + ptrdiff_t(i))) return false;
    return true;
  };
  ASSERT_EQ(decode(intra, -1), int(intra.size()));
  EXPECT_TRUE(All(packed.data(), packed.size(), 1));
  ASSERT_EQ(decode(intra, kOutputYUY2), int(intra.size()));
  EXPECT_TRUE(allPairsAre({77, 200, 77, 30}));
  ASSERT_EQ(decode(repeat, kOutputUYVY), 7);
  EXPECT_TRUE(allPairsAre({200, 77, 30, 77}));
  // No destination, no conversion (the decoder core's call).
  c->outputFormat = kOutputYUY2;
  EXPECT_EQ(DecodePicture(c, repeat.data(), nullptr, nullptr, nullptr, nullptr, 96, 64), 7);
}

}  // namespace
