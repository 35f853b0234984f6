// Decoder context: buffer layout, tables, rotation, arena estimate, and the
// picture driver on top of it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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

// The accessors beside the decoding path: the frame rate rounded to the
// nearest whole rate, the two chroma planes' bytes by format, a bit of a
// word array, and the debug print, which writes "text  value" into an open
// debug file only.
TEST(DecoderContext, SmallAccessors) {
  Arena arena(64, 32, 0);
  CodecContext* c = CreateDecoderContext(arena.pool, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetFrameRate(c), 24);
  for (auto [rate, rounded] : {std::pair{29.97f, 30}, {23.5f, 24}, {23.49f, 23}, {0.4f, 0}, {59.94f, 60}}) {
    c->frameRate = rate;
    EXPECT_EQ(GetFrameRate(c), rounded) << rate;
  }
  SetFrameRate(c, 25);
  EXPECT_EQ(c->frameRate, 25.0f);
  for (auto [format, bytes] : {std::pair{0, 207360}, {1, 414720}, {2, 207360}, {3, 829440}, {7, 207360}})
    EXPECT_EQ(ChromaPlanesSize(720, 576, format), size_t(bytes)) << format;
  // A bit of a word array: word bit / 32, bit bit % 32, as 0 or 1.
  const uint32_t words[2] = {0x80000001u, 0x00000004u};
  for (auto [bit, set] : {std::pair{0, 1}, {1, 0}, {31, 1}, {32, 0}, {34, 1}, {63, 0}})
    EXPECT_EQ(TestBit(bit, words), set) << bit;

  CodecDebugPrint(c, "nothing open", 1);  // no file: nothing to write to
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  c->debugFile = file;
  CodecDebugPrint(c, "picture", 7);
  CodecDebugPrint(c, "slices", -2);
  c->debugFile = nullptr;
  CodecDebugPrint(c, "closed", 3);
  std::rewind(file);
  char text[64] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, n), "picture  7\nslices  -2\n");
}

// The two worker threads a picture decoder may hand one job each: both jobs
// run at once, on threads of their own, and a wait returns only when its
// job has ended, with the job's result. WaitForWorker waits for worker 1
// when the context says it is busy.
namespace workers {
std::atomic<bool> gate{false};
struct Job {
  explicit Job(int v) : value(v) {}
  int value;
  Job* peer = nullptr;
  std::atomic<bool> started{false}, finished{false};
  std::thread::id thread;
};
bool WaitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
int RunJob(intptr_t argument) {
  Job* job = reinterpret_cast<Job*>(argument);
  job->thread = std::this_thread::get_id();
  job->started = true;
  // Both jobs are under way before either ends.
  if ((job->peer && !WaitFor(job->peer->started)) || !WaitFor(gate)) return -1;
  job->finished = true;
  return job->value;
}
// Opens the gate a moment after the caller went on to wait.
std::thread OpenLater() {
  return std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate = true;
  });
}
}  // namespace workers

TEST(DecodingDriver, WorkerThreadsRunTheirJobsAndWaitsReturnTheirResults) {
  using namespace workers;
  gate = false;
  Job one(11), two(22);
  one.peer = &two;
  two.peer = &one;
  ASSERT_EQ(StartCodecWorkerThread1(&RunJob, intptr_t(&one)), 1);
  ASSERT_EQ(StartCodecWorkerThread2(&RunJob, intptr_t(&two)), 1);
  ASSERT_TRUE(WaitFor(one.started));
  ASSERT_TRUE(WaitFor(two.started));
  EXPECT_NE(one.thread, std::this_thread::get_id());
  EXPECT_NE(two.thread, std::this_thread::get_id());
  EXPECT_NE(one.thread, two.thread);
  std::thread opener = OpenLater();
  EXPECT_EQ(WaitCodecWorkerThread2(), 22);
  EXPECT_TRUE(two.finished);
  EXPECT_EQ(WaitCodecWorkerThread1(), 11);
  EXPECT_TRUE(one.finished);
  opener.join();
  EXPECT_EQ(WaitCodecWorkerThread2(), 22) << "an ended worker keeps its result";

  // A second job on worker 2 replaces the first one's result.
  Job three(33);
  ASSERT_EQ(StartCodecWorkerThread2(&RunJob, intptr_t(&three)), 1);
  EXPECT_EQ(WaitCodecWorkerThread2(), 33);

  // A busy context waits for worker 1 before it goes on.
  gate = false;
  Job four(44);
  ASSERT_EQ(StartCodecWorkerThread1(&RunJob, intptr_t(&four)), 1);
  CodecContext context{};
  context.workerIdle = 0;
  opener = OpenLater();
  WaitForWorker(&context);
  EXPECT_TRUE(four.finished);
  EXPECT_EQ(context.workerIdle, 1);
  EXPECT_EQ(WaitCodecWorkerThread1(), 44);
  opener.join();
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
