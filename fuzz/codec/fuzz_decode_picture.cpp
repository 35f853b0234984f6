// Feeds arbitrary bytes to the picture driver and to the partition layer
// under it (coded partitions, the bin decoder and its value codings).
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/block_vectors.h"
#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/partitions.h"
#include "codec/picture_format.h"
#include "foundation/log.h"
#include "foundation/test_hooks.h"

namespace {

CodecContext* Context() {
  static CodecContext* context = [] {
    SetConsoleSinkForTest([](const char*) {});
    SetCodecPoolMessageSink([](const char*, const char*) {});
    const size_t size = EstimateDecoderMemory(64, 48, 0);
    void* arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CodecContext* c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), 0);
    OpenDecoder(c, 64, 48);
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CodecContext* c = Context();
  // The input as a coded picture, in a buffer of exactly its size.
  std::vector<uint8_t> picture(data, data + size);
  DecodePictureBounded(c, picture.data(), picture.size(), nullptr, nullptr, nullptr, 64, 48);
  static std::vector<uint8_t> expanded(1 << 20);
  ExpandCodedPartitions(picture.data(), picture.size(), expanded.data(), expanded.size());

  // The input as the vector partitions of an inter picture, in the mode the
  // last byte's lowest bit picks (one decode an input: each is long).
  c->blockFillMode = picture.empty() ? 0 : picture.back() & 1;
  DecodeBlockVectors(c, picture.data(), picture.data() + picture.size());
  c->blockFillMode = 0;

  // The input as one partition and as the bytes of a texture partition.
  PartitionReader reader;
  if (OpenPartition(c->pool, &reader, picture.data(), picture.data() + picture.size(), 4, c->partitionModels, 1)) {
    BinDecoder* decoder = new BinDecoder;
    InitBinDecoder(decoder, &reader);
    int16_t mask[64];
    for (int i = 0; i < 64; ++i) mask[i] = int16_t(i % 3 - 1);
    int16_t coefficients[64] = {};
    for (int block = 0; block < 64 && !decoder->Damaged(); ++block) {
      const int dc = DecodeDcValue(block * 4 - 100, decoder, block & 1);
      DecodeAcCoefficients(dc & 15, 1 + block, decoder, coefficients, mask);
    }
    delete decoder;
    ClosePartitionReader(c->pool, &reader);
  }
  CodecPoolMerge(c->pool);
  return 0;
}
