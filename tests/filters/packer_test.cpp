// The macroblock packer against the picture layer's 4:2:0 to YUY2
// conversion: every macroblock of a picture, whole or clipped at the right
// and bottom edges, gives the conversion's bytes.
#include <gtest/gtest.h>

#include "filter_test_support.h"
#include "filters/filter_forms.h"
#include "filters/packer.h"
#include "picture/conversions.h"

namespace {

using filters_test::Bytes;

struct Picture {
  int width, height;
  Bytes y, u, v;
  Picture(int w, int h, uint32_t seed)
      : width(w), height(h), y(filters_test::Noise(size_t(w) * h, seed)),
        u(filters_test::Noise(size_t(w / 2) * (h / 2), seed + 1)), v(filters_test::Noise(size_t(w / 2) * (h / 2), seed + 2)) {}
  // The bordered block whose samples 1..8 are the 8x8 area at (x, y) of a
  // plane (0 outside it).
  static Bytes Block(const Bytes& plane, int planeWidth, int planeHeight, int x, int y) {
    Bytes b(100, 0);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (x + c < planeWidth && y + r < planeHeight)
          b[size_t(10 * (r + 1) + c + 1)] = plane[size_t(y + r) * planeWidth + x + c];
    return b;
  }
};

using Packer = void (*)(int, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                        const uint8_t*, const uint8_t*, int, int, int, int);

Bytes PackAll(const Picture& p, Packer pack) {
  const int pitch = 2 * p.width;
  Bytes out(size_t(pitch) * p.height, 0xAA);
  for (int my = 0; 16 * my < p.height; ++my)
    for (int mx = 0; 16 * mx < p.width; ++mx) {
      Bytes l[4];
      for (int k = 0; k < 4; ++k)
        l[k] = Picture::Block(p.y, p.width, p.height, 16 * mx + 8 * (k & 1), 16 * my + 8 * (k >> 1));
      const Bytes u = Picture::Block(p.u, p.width / 2, p.height / 2, 8 * mx, 8 * my);
      const Bytes v = Picture::Block(p.v, p.width / 2, p.height / 2, 8 * mx, 8 * my);
      const bool whole = 16 * mx + 16 <= p.width && 16 * my + 16 <= p.height;
      pack(whole, out.data() + size_t(16 * my) * pitch, l[0].data(), l[1].data(), l[2].data(), l[3].data(), u.data(),
           v.data(), 32 * mx, pitch, 16 * my, p.height);
    }
  return out;
}

std::vector<std::pair<const char*, Packer>> Packers() {
  std::vector<std::pair<const char*, Packer>> p = {{"plain", &filters::PackMacroblockYUY2}};
  if (auto* mmx = filters::MmxFilterFormsFor(~0u)) p.push_back({"MMX", mmx->packMacroblockYUY2});
  if (auto* ext = filters::MmxExtFilterFormsFor(~0u)) p.push_back({"MMXEXT", ext->packMacroblockYUY2});
  return p;
}

TEST(Packer, EqualsThePictureConversion) {
  // Widths with 0, 16, 20 (4 groups and 1) and 24 bytes left in the last
  // macroblock; heights with 16, 6 (3 row pairs) and 14 rows left.
  for (auto [w, h] : {std::pair{48, 32}, std::pair{40, 22}, std::pair{42, 30}, std::pair{44, 16}, std::pair{18, 6}}) {
    const Picture p(w, h, uint32_t(w * 100 + h));
    Bytes expected(size_t(2 * w) * h);
    YUV420ToYUY2(p.y.data(), p.u.data(), p.v.data(), expected.data(), w, h, w, h, 2 * w);
    for (auto [name, pack] : Packers()) EXPECT_EQ(PackAll(p, pack), expected) << name << " " << w << "x" << h;
  }
}

TEST(Packer, WritesOnlyWholeRowPairsWithinThePitch) {
  const Bytes block = filters_test::Noise(100, 9);
  for (auto [name, pack] : Packers()) {
    // 7 rows left: 3 row pairs of the upper half; 20 bytes left in the row.
    Bytes out(size_t(40) * 16, 0xAA);
    pack(0, out.data(), block.data(), block.data(), block.data(), block.data(), block.data(), block.data(), 20, 40,
         9, 16);
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 40; ++x)
        if (r >= 6 || x < 20) {
          EXPECT_EQ(out[size_t(40 * r + x)], 0xAA) << name << " row " << r << " byte " << x;
        }
    // Row 5 (the upper-left block's row 6 with chroma row 3): four groups on
    // the left, one on the right.
    EXPECT_EQ(out[size_t(40 * 5 + 20)], block[61]);
    EXPECT_EQ(out[size_t(40 * 5 + 21)], block[31]);
    EXPECT_EQ(out[size_t(40 * 5 + 34)], block[68]);
    EXPECT_EQ(out[size_t(40 * 5 + 36)], block[61]);
    EXPECT_EQ(out[size_t(40 * 5 + 39)], block[35]);
    // A start row after the end row writes nothing.
    Bytes none(size_t(64) * 16, 0xAA);
    pack(0, none.data(), block.data(), block.data(), block.data(), block.data(), block.data(), block.data(), 0, 64,
         12, 10);
    EXPECT_EQ(none, Bytes(size_t(64) * 16, 0xAA)) << name;
    // No room in the row at all (a picture of no bytes): nothing is written
    // and no row address is formed.
    pack(0, nullptr, block.data(), block.data(), block.data(), block.data(), block.data(), block.data(), 0, 0, 0, 16);
  }
}

}  // namespace
