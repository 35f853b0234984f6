/*
 * Converts packed and planar pictures to planar pictures of another size. Source rows are chosen
 * by integer arithmetic rather than filtered vertically; a packed row is first split into the
 * thread's work lines, and each line is then resampled horizontally, by the cubic or by an index
 * table over a doubled line. Where some kernels map rows one to one, output rows with no source
 * row become black. Work lines and tables are thread-local and are reused while the widths keep
 * the same pair or its half. The picture kernels are reached through the conversion table, from
 * which the row converters are fetched as well.
 */
#include "picture/scaling_conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/conversions.h"
#include "picture/cubic.h"

namespace {

// Work lines of the calling thread (they only grow).
struct Lines {
  // Each line has room for two rows of the fitted width, because the row-pair code stores the
  // second luma row directly behind the first, at y + m.
  std::vector<uint8_t> y, u, v, u2, v2;
  // Growing moves the buffers, so pointers into the lines must be taken after this call. Testing y
  // alone is enough, as the five lines are resized together.
  void Fit(int width) {
    const size_t n = size_t(std::max(width, 16)) * 2 + 16;
    if (y.size() < n)
      for (auto* l : {&y, &u, &v, &u2, &v2}) l->resize(n);
  }
};
thread_local Lines tLines;
thread_local std::vector<uint8_t> tDouble;  // the 2x line of ResampleLineIndexed

// The -1 sizes match no valid width pair, which forces a build on the first use in each thread.
struct IndexCache {
  std::vector<int16_t> entries;
  int n = -1, m = -1;
  bool halfSamples = false;
  int builds = 0;
};
thread_local IndexCache tIndex;

// Black is luma 0 with neutral chroma 128. The chroma flag lets 4:2:0 callers write chroma for
// just one row of each luma pair.
void BlackRow(uint8_t* y, uint8_t* u, uint8_t* v, int n, bool chroma) {
  std::memset(y, 0, size_t(n));
  if (chroma) {
    std::memset(u, 128, size_t(n / 2));
    std::memset(v, 128, size_t(n / 2));
  }
}

// Rounds down, so with 480 source and 720 output rows, output row 4 takes source row 2. The
// product is formed in 64 bits.
inline int Row(int64_t i, int64_t num, int64_t den) { return den > 0 ? int(i * num / den) : 0; }

// One UYVY row into luma and chroma lines of m and m / 2 samples.
void SplitUYVY(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m) {
  const int pairs = m / 2;
  for (int k = 0; k < pairs; ++k) {
    u[k] = src[4 * k];
    y[2 * k] = src[4 * k + 1];
    v[k] = src[4 * k + 2];
    y[2 * k + 1] = src[4 * k + 3];
  }
  // An odd width has no full pair for its last luma sample, so that sample repeats the one before
  // it, or is 0 when the line holds a single sample.
  if (m & 1) y[m - 1] = m > 1 ? y[m - 2] : 0;
}

}  // namespace

// ---- Line routines --------------------------------------------------------------

void UYVYRowPairToYUV420Cubic(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int n, int off) {
  // Makes two luma rows and one chroma row from the source rows at src and src + off. An off of 0
  // is allowed and uses the same row twice.
  if (m <= 0 || n <= 0) return;
  Lines& l = tLines;
  l.Fit(m);
  uint8_t* y1 = l.y.data();
  uint8_t* y2 = y1 + m;
  SplitUYVY(src, y1, l.u.data(), l.v.data(), m);
  SplitUYVY(src + off, y2, l.u2.data(), l.v2.data(), m);
  for (int k = 0; k < m / 2; ++k) {
    // Chroma is averaged vertically before it is resampled, with halves rounded up: 100 and 101
    // give 101.
    l.u[size_t(k)] = uint8_t((l.u[size_t(k)] + l.u2[size_t(k)] + 1) >> 1);
    l.v[size_t(k)] = uint8_t((l.v[size_t(k)] + l.v2[size_t(k)] + 1) >> 1);
  }
  // CubicLineTablesFor takes the source width first, whereas the line routines take the output
  // width first.
  ApplyCubicLine(y, y1, n, m, CubicLineTablesFor(m, n));
  ResampleLineCubic(y + n, y2, n, m);
  ResampleLineCubic(u, l.u.data(), n / 2, m / 2);
  ResampleLineCubic(v, l.v.data(), n / 2, m / 2);
}

void UYVYRowToYUV422Cubic(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int n) {
  if (m <= 0 || n <= 0) return;
  Lines& l = tLines;
  l.Fit(m);
  SplitUYVY(src, l.y.data(), l.u.data(), l.v.data(), m);
  ApplyCubicLine(y, l.y.data(), n, m, CubicLineTablesFor(m, n));
  ResampleLineCubic(u, l.u.data(), n / 2, m / 2);
  ResampleLineCubic(v, l.v.data(), n / 2, m / 2);
}

// The pointer belongs to the calling thread and goes stale when ResampleLinesIndexed enlarges the
// table.
const int16_t* IndexedTable() { return tIndex.entries.data(); }
int IndexedTableBuilds() { return tIndex.builds; }

// The table holds positions in the doubled line of 2m samples, so it must come from a half-sample
// build. For 720 to 360, entry i is (179 + 1440 * i) / 360 = 4 * i, which picks the average of
// source samples 2i - 1 and 2i. The clamp catches the -1 that n = 1 produces and chroma positions
// past a line shortened by an odd width.
void ResampleLineIndexed(const uint8_t* src, uint8_t* dst, int m, int n, const int16_t* table) {
  if (m <= 0 || n <= 0) return;
  std::vector<uint8_t>& d = tDouble;
  if (d.size() < size_t(2 * m)) d.resize(size_t(2 * m));
  DoubleLineAverage(src, d.data(), m);
  for (int i = 0; i < n; ++i) dst[i] = d[size_t(std::clamp(int(table[i]), 0, 2 * m - 1))];
}

// Resamples one luma line and its two chroma lines through a single table. Chroma has the same
// width ratio as luma, so it reads the first n / 2 entries.
void ResampleLinesIndexed(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                          uint8_t* dv, int m, int n) {
  if (m <= 0 || n <= 0) return;
  IndexCache& t = tIndex;
  // Sources up to 720 samples are indexed in half-sample steps through the doubled line; wider
  // ones take the nearest whole sample directly.
  const bool half = m <= 720;
  // A table for twice both widths describes the same ratio and is kept. The sample mode must match
  // too: a 1440-wide source has whole-sample entries, which would be wrong for a 720-wide one.
  const bool same = t.halfSamples == half && ((t.n == n && t.m == m) || (t.n == 2 * n && t.m == 2 * m));
  if (!same) {
    const int count = half ? 2 * n : n;
    if (t.entries.size() < size_t(count)) t.entries.resize(size_t(count));
    const int64_t scale = half ? 2 * int64_t(m) : m;
    // Positions are stored in 16 bits, which limits the source width to what an int16_t can hold.
    for (int i = 0; i < count; ++i) t.entries[size_t(i)] = int16_t(((n >> 1) - 1 + i * scale) / n);
    t.n = n;
    t.m = m;
    t.halfSamples = half;
    ++t.builds;
  }
  const int16_t* table = t.entries.data();
  if (half) {
    ResampleLineIndexed(sy, dy, m, n, table);
    ResampleLineIndexed(su, du, m / 2, n / 2, table);
    ResampleLineIndexed(sv, dv, m / 2, n / 2, table);
    return;
  }
  for (int i = 0; i < n; ++i) dy[i] = sy[std::clamp(int(table[i]), 0, m - 1)];
  for (int i = 0; i < n / 2; ++i) {
    const int k = std::clamp(int(table[i]), 0, m / 2 - 1);
    du[i] = su[k];
    dv[i] = sv[k];
  }
}

// Copies rows one to one and scales only horizontally. Rows are taken in pairs up to the smaller
// of the two heights, and what remains of the output is filled with black.
void UYVYToYUV420Scaled720(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int sr, int n,
                           int dr, int pitch) {
  if (m <= 0 || n <= 0 || dr <= 0) return;
  // At exactly twice the output height, doubling the pitch reads alternate source rows, that is,
  // one field.
  if (sr == 2 * dr) pitch *= 2;
  const RowPairToPlanarFn pair = ConversionSlot<RowPairToPlanarFn>(kSlotUYVYRowPairToYUV420);
  const int pairs = std::max(std::min(dr, sr), 0) / 2;
  Lines& l = tLines;
  l.Fit(m);
  for (int k = 0; k < pairs; ++k) {
    if (n == m) {
      pair(src, y, u, v, pitch, m);
    } else {
      pair(src, l.y.data(), l.u.data(), l.v.data(), pitch, m);
      // The first luma row of the pair goes through the cubic, while the second, stored at + m,
      // shares the index table with the chroma.
      ResampleLineCubic(y, l.y.data(), n, m);
      ResampleLinesIndexed(l.y.data() + m, l.u.data(), l.v.data(), y + n, u, v, m, n);
    }
    src += 2 * size_t(pitch);
    y += 2 * size_t(n);
    u += n / 2;
    v += n / 2;
  }
  for (int r = 2 * pairs; r < dr; ++r) {
    // Chroma is written on even rows only, and not for the unpaired last row of an odd height:
    // with dr = 5, row 4 fails 2 < 2, as just two chroma rows exist.
    BlackRow(y, u, v, n, r % 2 == 0 && r / 2 < dr / 2);
    y += n;
    if (r % 2 == 1) {
      u += n / 2;
      v += n / 2;
    }
  }
}

// Works like the 4:2:0 version, but row by row, since each luma row has its own chroma row. With
// equal widths the converter writes straight into the output.
void UYVYToYUV422Scaled720(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int m, int sr, int n,
                           int dr, int pitch) {
  if (m <= 0 || n <= 0 || dr <= 0) return;
  if (sr == 2 * dr) pitch *= 2;
  const RowToPlanarFn row = ConversionSlot<RowToPlanarFn>(kSlotUYVYRowToPlanar);
  const int rows = std::max(std::min(dr, sr), 0);
  Lines& l = tLines;
  l.Fit(m);
  for (int r = 0; r < rows; ++r) {
    if (n == m) {
      row(src, y, u, v, m);
    } else {
      row(src, l.y.data(), l.u.data(), l.v.data(), m);
      ResampleLinesIndexed(l.y.data(), l.u.data(), l.v.data(), y, u, v, m, n);
    }
    src += pitch;
    y += n;
    u += n / 2;
    v += n / 2;
  }
  for (int r = rows; r < dr; ++r) {
    BlackRow(y, u, v, n, true);
    y += n;
    u += n / 2;
    v += n / 2;
  }
}

// Puts the average with the left neighbour before each sample, so 10, 20, 30 becomes 10, 10, 15,
// 20, 25, 30. The output needs 2n bytes and must not overlap the source.
void DoubleLineAverage(const uint8_t* src, uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k) {
    const int prev = k > 0 ? src[k - 1] : src[0];
    dst[2 * k] = uint8_t((prev + src[k] + 1) >> 1);
    dst[2 * k + 1] = src[k];
  }
}

void XRGBToYUV420Cleared(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int dw, int dh, int sw,
                         int sh) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // Clearing is needed only when the sizes differ, because the conversion below may then leave
  // part of the output unwritten.
  if (dw != sw || dh != sh) {
    CallFillBytes(y, 0, uint32_t(dw) * uint32_t(dh));
    CallFillBytes(u, 128, uint32_t(size_t(dw) * dh / 4));
    CallFillBytes(v, 128, uint32_t(size_t(dw) * dh / 4));
  }
  // The picture lands in the top-left corner; only what both sizes hold is
  // converted.
  const int pairs = std::min(dh, sh) / 2, cols = std::min(dw, sw) / 2;
  const size_t pitch = size_t(4) * sw;
  for (int i = 0; i < pairs; ++i) {
    for (int j = 0; j < cols; ++j) {
      int su = 0, sv = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = src + size_t(2 * i + dy) * pitch + size_t(2 * j + dx) * 4;
          // Byte 0 of each pixel is skipped. White gives luma (220 * 255 >> 8) + 16 = 235, and for
          // any grey the chroma weights cancel to 128.
          const int R = p[1], G = p[2], B = p[3];
          y[size_t(2 * i + dy) * dw + 2 * j + dx] = ClipTable[((66 * R + 129 * G + 25 * B) >> 8) + 16];
          su += ClipTable[((112 * B - 74 * G - 38 * R) >> 8) + 128];
          sv += ClipTable[((112 * R - 94 * G - 18 * B) >> 8) + 128];
        }
      // Chroma is computed for each of the four pixels and then averaged with rounding, rather
      // than computed from an averaged colour.
      u[size_t(i) * (dw / 2) + j] = uint8_t((su + 2) / 4);
      v[size_t(i) * (dw / 2) + j] = uint8_t((sv + 2) / 4);
    }
  }
}

// In both buffers the second luma row must follow the first directly, at m in the source and n in
// the output.
void ResampleRowPairYUV420(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                           uint8_t* dv, int m, int n) {
  ResampleLineCubic(dy, sy, n, m);
  ResampleLineCubic(dy + n, sy + m, n, m);
  ResampleLineCubic(du, su, n / 2, m / 2);
  ResampleLineCubic(dv, sv, n / 2, m / 2);
}

void ResampleRowYUV422(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                       uint8_t* dv, int m, int n) {
  ResampleLineCubic(dy, sy, n, m);
  ResampleLineCubic(du, su, n / 2, m / 2);
  ResampleLineCubic(dv, sv, n / 2, m / 2);
}

void YUV420ToV210RowPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int yPitch,
                          int sourceHeight, int width, int rows, int outPitch) {
  (void)sourceHeight;
  // Output is written in whole groups of 48 pixels, each made of eight packs of 6 pixels in 16
  // bytes. A width of 1920 gives 40 groups, or 5120 bytes per row; columns past the last whole
  // group are left untouched.
  const int groups = width / 48;
  auto put = [](uint8_t* p, uint32_t a, uint32_t b, uint32_t c) {
    // Three samples share a word at bits 0, 10 and 20. The extra shift by 2 widens 8 bits to 10,
    // so 128 becomes 512.
    const uint32_t w = (a << 2) | (b << 12) | (c << 22);
    std::memcpy(p, &w, 4);
  };
  for (int k = 0; k < (rows + 1) / 2; ++k) {
    const uint8_t* cu = u + size_t(k) * (width / 2);
    const uint8_t* cv = v + size_t(k) * (width / 2);
    // Both rows of a pair use chroma row k, and the second test ends an odd row count after its
    // first row.
    for (int r = 0; r < 2 && 2 * k + r < rows; ++r) {
      const uint8_t* ly = y + size_t(2 * k + r) * yPitch;
      uint8_t* o = out + size_t(2 * k + r) * outPitch;
      for (int g = 0; g < groups * 8; ++g) {
        const uint8_t* Y = ly + 6 * g;
        const uint8_t* U = cu + 3 * g;
        const uint8_t* V = cv + 3 * g;
        put(o + 16 * g, U[0], Y[0], V[0]);
        put(o + 16 * g + 4, Y[1], U[1], Y[2]);
        put(o + 16 * g + 8, V[1], Y[3], U[2]);
        put(o + 16 * g + 12, Y[4], V[2], Y[5]);
      }
    }
  }
}

// ---- SIMD line upscaler (three forms) ----------------------------------------------

namespace {

// Per form: 16-bit source index and weights of each output.
struct UpscalerTables {
  std::vector<int16_t> index, w1, w2, w3;
  int n = 0, m = 0;
};
// The two forms start at different positions for the same widths, so sharing one table would mix
// their phases.
thread_local UpscalerTables tUpSimd, tUpCentred;

void UpscaleLine(UpscalerTables& t, bool centred, uint8_t* dst, const uint8_t* src, int n, int m) {
  if (n <= 0 || m <= 0) return;
  // Tables for a luma line also serve its half-width chroma line, so alternating between the two
  // does not rebuild them.
  const bool same = (t.n == n && t.m == m) || (t.n == 2 * n && t.m == 2 * m);
  if (!same) {
    t.index.resize(size_t(n));
    t.w1.resize(size_t(n));
    t.w2.resize(size_t(n));
    t.w3.resize(size_t(n));
    // Output i lies at (d + i * m) / n. For 360 to 720 the plain form starts at 180 / 720 = 0.25
    // and the centred one at -180 / 720 = -0.25. Division truncates toward zero, so the latter
    // keeps index 0 with a negative fraction.
    int64_t d = centred ? (int64_t(m) - n) / 2 : m / 2;
    for (int i = 0; i < n; ++i) {
      t.index[size_t(i)] = int16_t(d / n);
      const float x = float(d % n) / float(n);
      t.w1[size_t(i)] = int16_t(x * 2184.0f);
      t.w2[size_t(i)] = int16_t((x * x) * 6553.0f);
      t.w3[size_t(i)] = int16_t(((x * x) * x) * 10922.0f);
      d += m;
    }
    t.n = n;
    t.m = m;
  }
  for (int i = 0; i < n; ++i) {
    const int k = std::clamp(int(t.index[size_t(i)]), 0, m - 1);
    // Neighbours beyond either end repeat the edge sample. The correction is built from
    // differences alone, so a flat stretch of line comes out unchanged.
    const int p0 = src[k];
    const int pm1 = k > 0 ? src[k - 1] : p0;
    const int p1 = src[std::min(k + 1, m - 1)];
    const int p2 = src[std::min(k + 2, m - 1)];
    const int d0 = p0 - pm1, d1 = p1 - p0, d2 = p2 - p1;
    int32_t r = CubicRound(t.w1[size_t(i)] * (7 * d0 + 10 * d1 - 2 * d2) +
                           t.w2[size_t(i)] * (-4 * d0 + 5 * d1 - d2) + t.w3[size_t(i)] * (d0 - 2 * d1 + d2));
    r = std::clamp(r, -32768, 32767);
    dst[i] = Clip255(std::clamp(p0 + r, -32768, 32767));
  }
}

}  // namespace

void UpscaleLineCubicSimd(uint8_t* dst, const uint8_t* src, int n, int m) {
  UpscaleLine(tUpSimd, false, dst, src, n, m);
}

void UpscaleLineCubicCentred(uint8_t* dst, const uint8_t* src, int n, int m) {
  UpscaleLine(tUpCentred, true, dst, src, n, m);
}

void UpscaleLineCubicCif(uint8_t* dst, const uint8_t* src, int n, int m) {
  // These two width pairs are enlarged by exactly 2 instead of by the full ratio: 352 fills 704 of
  // 720 luma samples, and 176 fills 352 of 360 chroma samples. The remaining 16 or 8 samples get
  // luma 0 or chroma 128.
  int scaled = n;
  if (n == 720 && m == 352) scaled = 704;
  if (n == 360 && m == 176) scaled = 352;
  UpscaleLineCubicSimd(dst, src, scaled, m);
  // The fill after 704 (luma) or 352 (chroma) samples stays inside the line.
  if (scaled == 704 && n > 704) std::memset(dst + 704, 0, size_t(std::min(n, 720) - 704));
  if (scaled == 352 && n > 352) std::memset(dst + 352, 128, size_t(std::min(n, 360) - 352));
}

// ---- Slot kernels -------------------------------------------------------------

void ScaleYUV420(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                 uint8_t* dv, int sw, int sh, int ow, int oh) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  const int cs = sw / 2, cd = ow / 2;
  for (int i = 0; i < oh; i += 2) {
    // Only the even row of a pair is mapped by the height ratio; the odd one takes the source row
    // after it. From 240 to 480 rows, output rows 2 and 3 come from source rows 1 and 2, and rows
    // 4 and 5 from 2 and 3.
    const int r = std::min(Row(i, sh, oh), sh - 1);
    ResampleLineCubic(dy + size_t(i) * ow, sy + size_t(r) * sw, ow, sw);
    if (i + 1 < oh) ResampleLineCubic(dy + size_t(i + 1) * ow, sy + size_t(std::min(r + 1, sh - 1)) * sw, ow, sw);
    const int k = i / 2;
    if (k < oh / 2) {
      // Chroma heights have the same ratio as the full heights, so these can be used directly. A
      // source of one row has no chroma row, which makes c negative and skips the chroma.
      const int c = std::min(Row(k, sh, oh), sh / 2 - 1);
      if (c >= 0) {
        ResampleLineCubic(du + size_t(k) * cd, su + size_t(c) * cs, cd, cs);
        ResampleLineCubic(dv + size_t(k) * cd, sv + size_t(c) * cs, cd, cs);
      }
    }
  }
}

// Each output row takes the nearest source row at or above its position, and chroma follows the
// same row as luma.
void ScaleYUV422(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                 uint8_t* dv, int sw, int sh, int ow, int oh) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  const int cs = sw / 2, cd = ow / 2;
  for (int i = 0; i < oh; ++i) {
    const int r = std::min(Row(i, sh, oh), sh - 1);
    ResampleLineCubic(dy + size_t(i) * ow, sy + size_t(r) * sw, ow, sw);
    ResampleLineCubic(du + size_t(i) * cd, su + size_t(r) * cs, cd, cs);
    ResampleLineCubic(dv + size_t(i) * cd, sv + size_t(r) * cs, cd, cs);
  }
}

void ScaleYUV420Lines(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                      uint8_t* dv, int sw, int sh, int ow, int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  // A source of twice the output height is read as its first field. Afterwards sh equals oh, so
  // the rows map one to one.
  if (sh == 2 * oh) {
    pitch *= 2;
    sh /= 2;
  }
  // The chroma pitch is derived after the doubling above, so it steps over the other field as
  // well.
  const int cd = ow / 2, cpitch = pitch / 2;
  auto luma = [&](int d, int s) {
    if (s < sh)
      ResampleLineCubic(dy + size_t(d) * ow, sy + size_t(s) * pitch, ow, sw);
    else
      std::memset(dy + size_t(d) * ow, 0, size_t(ow));
  };
  auto chroma = [&](int k, int s) {
    if (s < sh / 2) {
      ResampleLineCubic(du + size_t(k) * cd, su + size_t(s) * cpitch, cd, sw / 2);
      ResampleLineCubic(dv + size_t(k) * cd, sv + size_t(s) * cpitch, cd, sw / 2);
    } else {
      std::memset(du + size_t(k) * cd, 128, size_t(cd));
      std::memset(dv + size_t(k) * cd, 128, size_t(cd));
    }
  };
  // Rows are stretched only when the output is more than 16 rows taller. A 1080-row source for
  // 1088 rows stays one to one with 8 black rows, whereas 480 to 576 repeats rows.
  const bool nearest = sh + 16 < oh;
  for (int k = 0; k < oh / 2; ++k) {
    if (nearest) {
      luma(2 * k, Row(2 * k, sh, oh));
      luma(2 * k + 1, Row(2 * k + 1, sh, oh));
      chroma(k, Row(k, sh, oh));
    } else {
      // One to one; output rows below the source's last row are black.
      luma(2 * k, 2 * k);
      luma(2 * k + 1, 2 * k + 1);
      chroma(k, k);
    }
  }
}

void ScaleYUV422Lines(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du,
                      uint8_t* dv, int sw, int sh, int ow, int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  if (sh == 2 * oh) {
    pitch *= 2;
    sh /= 2;
  }
  const int cd = ow / 2, cpitch = pitch / 2;
  for (int i = 0; i < oh; ++i) {
    // Unlike the 4:2:0 version, any height difference is stretched or thinned here. Since i < oh,
    // the mapped row stays below sh and no black rows are needed.
    const int s = sh != oh ? Row(i, sh, oh) : i;
    ResampleLineCubic(dy + size_t(i) * ow, sy + size_t(s) * pitch, ow, sw);
    ResampleLineCubic(du + size_t(i) * cd, su + size_t(s) * cpitch, cd, sw / 2);
    ResampleLineCubic(dv + size_t(i) * cd, sv + size_t(s) * cpitch, cd, sw / 2);
  }
}

void UYVYToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  // This source width goes to the one-to-one row path unless the output is 320 wide or narrower.
  if (sw == 720 && ow > 320) {
    UYVYToYUV420Scaled720(src, y, u, v, sw, sh, ow, oh, pitch);
    return;
  }
  for (int i = 0; i + 1 < oh; i += 2) {
    int start = 0, off = pitch;
    if (sh == oh) {
      start = i;
    } else if (sh == 2 * oh) {
      // Both rows of the pair come from the same field: output rows 2 and 3 use source rows 4 and
      // 6.
      start = 2 * i;
      off = 2 * pitch;
    } else {
      start = Row(i, sh, oh);
    }
    // The pair's second row must lie inside the source.
    const int apart = off == pitch ? 1 : 2;
    // With 3 source and 8 output rows, i = 6 maps to row 2, whose partner would be row 3, so the
    // pair moves up to rows 1 and 2. If the source is too short even for that, an offset of 0
    // doubles the single row.
    if (start + apart > sh - 1) start = std::max(sh - 1 - apart, 0);
    if (start + apart > sh - 1) off = 0;
    UYVYRowPairToYUV420Cubic(src + size_t(start) * pitch, y + size_t(i) * ow, u + size_t(i / 2) * (ow / 2),
                             v + size_t(i / 2) * (ow / 2), sw, ow, off);
  }
}

void UYVYToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  if (sw == 720 && ow > 320) {
    UYVYToYUV422Scaled720(src, y, u, v, sw, sh, ow, oh, pitch);
    return;
  }
  if (sh != oh && sh != 2 * oh) return;  // other height ratios convert nothing
  const int step = sh == oh ? 1 : 2;
  for (int i = 0; i < oh; ++i)
    UYVYRowToYUV422Cubic(src + size_t(step * i) * pitch, y + size_t(i) * ow, u + size_t(i) * (ow / 2),
                         v + size_t(i) * (ow / 2), sw, ow);
}

// Rows map one to one, or to one field at a height ratio of 2; other ratios crop the source or
// leave black rows below it. Equal widths bypass the work lines.
void V210ToYUV420Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  if (sh == 2 * oh) pitch *= 2;
  const RowPairToPlanarFn pair = ConversionSlot<RowPairToPlanarFn>(kSlotV210RowPairToYUV420);
  const int rows = std::min(oh, sh);
  Lines& l = tLines;
  l.Fit(sw);
  for (int k = 0; k < rows / 2; ++k) {
    const uint8_t* s = src + size_t(2 * k) * pitch;
    uint8_t* dy = y + size_t(2 * k) * ow;
    uint8_t* du = u + size_t(k) * (ow / 2);
    uint8_t* dv = v + size_t(k) * (ow / 2);
    if (sw == ow) {
      pair(s, dy, du, dv, pitch, sw);
      continue;
    }
    pair(s, l.y.data(), l.u.data(), l.v.data(), pitch, sw);
    ResampleLineCubic(dy, l.y.data(), ow, sw);
    ResampleLinesIndexed(l.y.data() + sw, l.u.data(), l.v.data(), dy + ow, du, dv, sw, ow);
  }
  // Starting from the whole pairs also covers an unpaired last source row, which is output as
  // black.
  for (int r = 2 * (rows / 2); r < oh; ++r) {
    const bool chroma = r % 2 == 0 && r / 2 < oh / 2;
    BlackRow(y + size_t(r) * ow, u + size_t(r / 2) * (ow / 2), v + size_t(r / 2) * (ow / 2), ow, chroma);
  }
}

void V210ToYUV422Scaled(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int ow,
                        int oh, int pitch) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return;
  if (sh == 2 * oh) pitch *= 2;
  const RowToPlanarFn row = ConversionSlot<RowToPlanarFn>(kSlotV210RowToPlanar);
  const int rows = std::min(oh, sh);
  Lines& l = tLines;
  l.Fit(sw);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src + size_t(r) * pitch;
    uint8_t* dy = y + size_t(r) * ow;
    uint8_t* du = u + size_t(r) * (ow / 2);
    uint8_t* dv = v + size_t(r) * (ow / 2);
    if (sw == ow) {
      row(s, dy, du, dv, sw);
      continue;
    }
    row(s, l.y.data(), l.u.data(), l.v.data(), sw);
    ResampleLinesIndexed(l.y.data(), l.u.data(), l.v.data(), dy, du, dv, sw, ow);
  }
  for (int r = rows; r < oh; ++r)
    BlackRow(y + size_t(r) * ow, u + size_t(r) * (ow / 2), v + size_t(r) * (ow / 2), ow, true);
}

// The slots are called through the function type that the reader names, so each kernel's signature
// must match the type used with its slot.
void InstallScalingConversions() {
  KernelSlot* t = ConversionTable;
  SetSlot(t[kSlotUYVYToYUV420Scaled], &UYVYToYUV420Scaled);
  SetSlot(t[kSlotScaleYUV420], &ScaleYUV420);
  SetSlot(t[kSlotScaleYUV422], &ScaleYUV422);
  SetSlot(t[kSlotUYVYToYUV422Scaled], &UYVYToYUV422Scaled);
  SetSlot(t[kSlotScaleYUV420Lines], &ScaleYUV420Lines);
  SetSlot(t[kSlotScaleYUV422Lines], &ScaleYUV422Lines);
  SetSlot(t[kSlotV210ToYUV420Scaled], &V210ToYUV420Scaled);
  SetSlot(t[kSlotV210ToYUV422Scaled], &V210ToYUV422Scaled);
}

// Scales the banner in place by way of the scratch planes, since the kernel cannot read rows it
// has already overwritten. The banner planes must hold the larger of the two sizes, and the
// scratch planes the w x h picture.
void ScaleBannerPicture(uint8_t* bannerY, uint8_t* bannerU, uint8_t* bannerV, uint8_t* scratchY,
                        uint8_t* scratchU, uint8_t* scratchV, int w, int h, int W, int H, int is422) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
  const size_t luma = size_t(w) * h;
  // A 720 x 480 banner has 345600 luma bytes, with 172800 bytes in each chroma plane for 4:2:2 and
  // 86400 for 4:2:0.
  const size_t chroma = is422 ? luma / 2 : luma / 4;
  std::memcpy(scratchY, bannerY, luma);
  std::memcpy(scratchU, bannerU, chroma);
  std::memcpy(scratchV, bannerV, chroma);
  const ScalePlanarLinesFn f =
      ConversionSlot<ScalePlanarLinesFn>(is422 ? kSlotScaleYUV422Lines : kSlotScaleYUV420Lines);
  // The picture's own width is its pitch (a fixed 720 would misread HD and 4K banners).
  f(scratchY, scratchU, scratchV, bannerY, bannerU, bannerV, w, h, W, H, w);
}
