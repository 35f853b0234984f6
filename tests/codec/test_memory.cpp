// Where decoding takes its memory from: the slice decoder's pool only, and no
// per-thread storage that every thread of the program would carry.
#include <gtest/gtest.h>

#include <link.h>

#include <atomic>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its public interface; the
// compiler's copy of the header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "tests/support/arena_decoder.h"
#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/picture_format.h"
#include "codec/texture_decoding.h"
#include "tools/picture_writer/intra_writer.h"
#include "tools/picture_writer/vector_writer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
void OnMalloc(const volatile void*, size_t) {
  if (counting.load()) allocations.fetch_add(1);
}
void OnFree(const volatile void*) {}
#endif

// Counts the heap allocations that fn makes (on this or any thread).
template <class F>
int HeapAllocationsOf(F fn) {
#if defined(__SANITIZE_ADDRESS__)
  static const int installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  (void)installed;
  allocations.store(0);
  counting.store(true);
  fn();
  counting.store(false);
  return allocations.load();
#else
  fn();
  return -1;
#endif
}

using Decoder = ArenaDecoder;

// Texture, vectors and the inter block flags each run their arithmetic
// decoders; every one of them lives in the pool for the picture's time.
TEST(DecodingMemory, PicturesTakeNothingFromTheSystem) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#endif
  Decoder d(64, 48);
  qvw::PlanarImage image;
  image.Allocate(64, 48, 0);
  for (size_t i = 0; i < image.y.size(); ++i) image.y[i] = uint8_t(i * 7 % 251);
  qvw::IntraOptions o;
  o.codedPartitions = true;
  const std::vector<uint8_t> intra = qvw::EncodeIntraPicture(image, o, nullptr);

  qvw::CodedPictureWriter vectors;
  vectors.Begin(kPictureInter, 64, 48);
  qvw::EncodeBlockVectors(
      vectors, 64, 48, false,
      [](int i, int j) {
        qvw::VectorChoice v;
        v.mode = 0;
        v.vector1X = 4096 + 3 * i - 5;
        v.vector1Y = 4096 + 2 * j;
        return v;
      },
      {}, nullptr);
  const std::vector<uint8_t> vectorData = vectors.Finish();

  // Inter block flags of the 4 x 3 macroblocks: every block coded, the
  // quantisers 5 and 3 in turn, and an intra bin per block.
  std::vector<uint8_t> pattern(12, 0x3F), quant(6, 0x35), field(3, 0x55), intraBits;
  qvw::BinEncoder bins;
  for (int m = 0; m < 12; ++m) {
    const int q = m % 2 ? 3 : 5;
    for (int k = 0; k < 6; ++k) bins.Encode((k < 4 ? 0 : k == 4 ? 128 : 256) + q, (m + k) % 3 == 0);
  }
  ASSERT_TRUE(bins.Finish(&intraBits));
  int decoded = 0, vectorBytes = 0;
  bool flagsRead = false;
  const int heap = HeapAllocationsOf([&] {
    decoded = DecodePicture(d.c, intra.data(), nullptr, nullptr, nullptr, nullptr, 64, 48);
    vectorBytes = DecodeBlockVectors(d.c, vectorData.data() + 7, vectorData.data() + vectorData.size());
    PartitionReader readers[4];
    const std::vector<uint8_t>* data[4] = {&pattern, &quant, &field, &intraBits};
    for (int k = 0; k < 4; ++k) {
      readers[k].data = data[k]->data();
      readers[k].size = data[k]->size();
    }
    flagsRead = ReadInterBlockFlags(d.c, &readers[0], &readers[1], &readers[2], &readers[3]);
  });
  EXPECT_EQ(decoded, int(intra.size()));
  EXPECT_EQ(vectorBytes, int(vectorData.size()) - 7);
  EXPECT_TRUE(flagsRead);
  EXPECT_EQ(heap, 0);
}

// Threads of the program may start with small stacks; the codec must not
// add a large block of per-thread storage to every one of them.
TEST(DecodingMemory, NoLargePerThreadStorage) {
  size_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) return 0;  // the program itself only
        for (int k = 0; k < info->dlpi_phnum; ++k)
          if (info->dlpi_phdr[k].p_type == PT_TLS) *static_cast<size_t*>(out) = info->dlpi_phdr[k].p_memsz;
        return 1;
      },
      &tls);
  EXPECT_LT(tls, 4096u);
}

}  // namespace
