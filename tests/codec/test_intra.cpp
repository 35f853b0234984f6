// Intra pictures: the writer's encoder against the decoder, bit for bit, and
// against the source image.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "codec/picture_format.h"
#include "codec/texture_decoding.h"
#include "tools/picture_writer/intra_writer.h"

namespace {

// Gradients, hard edges, a ring and fine texture, like a photograph's mix.
qvw::PlanarImage TestImage(int w, int h, int chroma) {
  qvw::PlanarImage img;
  img.Allocate(w, h, chroma);
  uint32_t noise = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      double v = 40 + 150.0 * x / w + 30 * std::sin(y * 0.15);
      if (x > w / 2 && y < h / 3) v = 230;  // a bright box with sharp edges
      const double r = std::hypot(x - w / 3.0, y - h / 2.0);
      if (r > h / 5.0 && r < h / 5.0 + 3) v = 20;  // a thin dark ring
      if (y > 2 * h / 3) v += double((noise >> 16) % 24) - 12;  // texture
      img.y[size_t(y * w + x)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  for (int y = 0; y < img.ChromaHeight(); ++y)
    for (int x = 0; x < img.ChromaWidth(); ++x) {
      img.u[size_t(y * img.ChromaWidth() + x)] = uint8_t(128 + 60 * std::sin(x * 0.1));
      img.v[size_t(y * img.ChromaWidth() + x)] = uint8_t(x + y < img.ChromaWidth() ? 90 : 170);
    }
  return img;
}

struct Decoder {
  size_t size;
  void* arena;
  CodecContext* c;
  Decoder(int w, int h, int chroma) : size(EstimateDecoderMemory(w, h, chroma)) {
    arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), chroma);
    OpenDecoder(c, w, h);
  }
  ~Decoder() { munmap(arena, size); }
  int Decode(const std::vector<uint8_t>& picture) {
    return DecodePictureBounded(c, picture.data(), picture.size(), nullptr, nullptr, nullptr, c->width, c->height);
  }
  qvw::PlanarImage Current() const {
    qvw::PlanarImage img;
    img.Allocate(c->width, c->height, c->chromaFormat);
    std::memcpy(img.y.data(), c->currentY, img.y.size());
    std::memcpy(img.u.data(), c->currentU, img.u.size());
    std::memcpy(img.v.data(), c->currentV, img.v.size());
    return img;
  }
};

void ExpectSame(const qvw::PlanarImage& a, const qvw::PlanarImage& b) {
  for (size_t i = 0; i < a.y.size(); ++i)
    if (a.y[i] != b.y[i]) {
      ADD_FAILURE() << "first luma difference at x " << i % size_t(a.width) << " y " << i / size_t(a.width) << ": "
                    << int(a.y[i]) << " vs " << int(b.y[i]);
      break;
    }
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
}

TEST(IntraPicture, DecodesAsTheWriterPredictsAtEveryQuantiser) {
  for (int chroma : {0, 1}) {
    const qvw::PlanarImage source = TestImage(160, 96, chroma);
    Decoder d(160, 96, chroma);
    double previous = 100;
    for (int q : {0, 2, 5, 9, 13, 15}) {
      SCOPED_TRACE(testing::Message() << "chroma " << chroma << " q " << q);
      qvw::IntraOptions o;
      o.quantIndex = q;
      qvw::PlanarImage predicted;
      const std::vector<uint8_t> picture = qvw::EncodeIntraPicture(source, o, &predicted);
      ASSERT_EQ(d.Decode(picture), int(picture.size()));
      EXPECT_EQ(d.c->pictureType, kPictureIntra);
      const qvw::PlanarImage decoded = d.Current();
      ExpectSame(decoded, predicted);
      const double psnr = qvw::Psnr(source.y, decoded.y);
      std::printf("intra 160x96 chroma %d q %2d: %6d bytes, luma PSNR %.2f dB, chroma %.2f / %.2f dB\n", chroma, q,
                  int(picture.size()), psnr, qvw::Psnr(source.u, decoded.u), qvw::Psnr(source.v, decoded.v));
      if (q == 0) {
        EXPECT_GT(psnr, 40.0);
      }
      EXPECT_LE(psnr, previous + 0.5);  // coarser quantisers never look much better
      previous = psnr;
    }
  }
}

TEST(IntraPicture, EveryCodingChoiceDecodesAsPredicted) {
  const qvw::PlanarImage source = TestImage(128, 64, 0);
  struct Case {
    const char* name;
    qvw::IntraOptions o;
  };
  auto with = [](auto change) {
    qvw::IntraOptions o;
    o.quantIndex = 3;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"varying quantisers", with([](auto& o) { o.varyQuant = true; })},
      {"field macroblocks", with([](auto& o) { o.fieldMacroblocks = true; })},
      {"flat macroblocks", with([](auto& o) { o.flatMacroblocks = true; })},
      {"coded partitions", with([](auto& o) { o.codedPartitions = true; })},
      {"ten coefficients", with([](auto& o) { o.coefficientCount = 10; })},
      {"other DC multipliers", with([](auto& o) { o.lumaDcMultiplier = 5, o.chromaDcMultiplier = 3; })},
      {"everything", with([](auto& o) {
         o.varyQuant = o.fieldMacroblocks = o.flatMacroblocks = o.codedPartitions = true;
         o.coefficientCount = 40;
       })},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Decoder d(128, 64, 0);
    qvw::PlanarImage predicted;
    const std::vector<uint8_t> picture = qvw::EncodeIntraPicture(source, k.o, &predicted);
    ASSERT_EQ(d.Decode(picture), int(picture.size()));
    ExpectSame(d.Current(), predicted);
    // (Flat and field macroblocks of the top row read the rows above the
    // picture, which the decoder mirrors from what its target buffer held;
    // the prediction is for a freshly opened decoder.)
  }
}

TEST(IntraPicture, DcOnlyPicturesGiveExactFlatColours) {
  qvw::PlanarImage flat;
  flat.Allocate(64, 48, 0);
  std::fill(flat.y.begin(), flat.y.end(), 77);
  std::fill(flat.u.begin(), flat.u.end(), 200);
  std::fill(flat.v.begin(), flat.v.end(), 30);
  qvw::IntraOptions o;
  o.coefficientCount = 1;
  o.quantIndex = 7;
  Decoder d(64, 48, 0);
  qvw::PlanarImage predicted;
  ASSERT_GT(d.Decode(qvw::EncodeIntraPicture(flat, o, &predicted)), 0);
  ExpectSame(d.Current(), flat);
  ExpectSame(predicted, flat);

  // Block-sized steps of colour stay exact staircases where nothing is
  // deblocked (quantiser 0); coarser quantisers smooth the steps.
  o.quantIndex = 0;
  qvw::PlanarImage stairs;
  stairs.Allocate(64, 48, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) stairs.y[size_t(y * 64 + x)] = uint8_t(16 + 24 * (x / 8) + 8 * (y / 8));
  ASSERT_GT(d.Decode(qvw::EncodeIntraPicture(stairs, o, &predicted)), 0);
  ExpectSame(d.Current(), predicted);
  EXPECT_EQ(d.Current().y, stairs.y);
}

TEST(IntraPicture, DamagedTextureIsDropped) {
  const qvw::PlanarImage source = TestImage(64, 48, 0);
  qvw::IntraOptions o;
  std::vector<uint8_t> picture = qvw::EncodeIntraPicture(source, o, nullptr);
  Decoder d(64, 48, 0);
  // Cut short: the last partition runs past the picture.
  std::vector<uint8_t> cut(picture.begin(), picture.end() - 3);
  cut[0] = uint8_t(cut.size() - 4);
  uint8_t* current = d.c->currentY;
  EXPECT_EQ(d.Decode(cut), 0);
  EXPECT_EQ(d.c->currentY, current);
  // A coefficient count above 64 in the texture header.
  std::vector<uint8_t> big = picture;
  ASSERT_EQ(big[8] & 0x80, 0x80);  // raw texture header
  big[9] = 65;
  EXPECT_EQ(d.Decode(big), 0);
  EXPECT_EQ(d.c->damaged, 1);
  // A texture header of count 0 reads nothing else and leaves the target.
  qvw::CodedPictureWriter w;
  w.Begin(kPictureIntra, 64, 48);
  w.AddRaw({0, 0});
  const std::vector<uint8_t> empty = w.Finish();
  EXPECT_EQ(d.Decode(empty), int(empty.size()));
}

}  // namespace

namespace {

// Linked slice contexts leave the rotation to the caller: after the picture
// the current set still holds the previous picture, which the neighbouring
// slices may still read.
TEST(IntraPicture, LinkedSlicesRotateOnlyWhenTheCallerSays) {
  const qvw::PlanarImage source = TestImage(64, 32, 0);
  qvw::PlanarImage predicted;
  const std::vector<uint8_t> picture = qvw::EncodeIntraPicture(source, qvw::IntraOptions{}, &predicted);
  Decoder top(64, 32, 0), bottom(64, 32, 0);
  top.c->sliceBelow = bottom.c;
  bottom.c->sliceAbove = top.c;
  for (Decoder* d : {&top, &bottom}) {
    uint8_t* current = d->c->currentY;
    uint8_t* target = d->c->targetY;
    ASSERT_EQ(d->Decode(picture), int(picture.size()));
    EXPECT_EQ(d->c->currentY, current);
    EXPECT_EQ(d->c->targetY, target);
    EXPECT_EQ(std::vector<uint8_t>(target, target + 64 * 32), predicted.y);
    SwapReferencePictures(d->c);
    EXPECT_EQ(d->c->currentY, target);
    EXPECT_EQ(d->c->previousY, target);  // an intra picture is its own reference
    ExpectSame(d->Current(), predicted);
  }
}

}  // namespace
