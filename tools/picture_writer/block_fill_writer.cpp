/*
 * Packs a residual plane or a binary mask into a raw partition of bits for a matching reader.
 * EncodeBlockFillPlane forms the residual, ChooseFillPlane cuts it into squares through Decide,
 * quantises their transform coefficients and writes the result through one FillBitWriter. Counts
 * and sums go out ahead of the arrays they describe, and they fix the range and size of what
 * follows. The order of the writes and the bounds given to SplitValue are therefore the format
 * itself and can change only together with the reader.
 */
#include "tools/picture_writer/block_fill_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "tools/picture_writer/picture_writer.h"
#include "tools/reference/block_fill.h"
#include "tools/reference/format.h"
#include "tools/reference/transform.h"

namespace qvw {

void FillBitWriter::Bit(int b) {
  // Opens a byte just when the count reaches a multiple of 8, so the last byte is always the one
  // being filled.
  if ((bits_ & 7) == 0) bytes_.push_back(0);
  if (b) bytes_.back() |= uint8_t(1u << (bits_ & 7));
  ++bits_;
}

// Halves the range 0..a until one value is left, sending 1 for the upper part. With a = 5, v = 4
// sends 1 (half 3, leaving 1 of 2), 1 (half 1, leaving 0 of 1) and 0. Ranges such as 7 or 255 come
// out as plain binary, high bit first. A range of 0 sends nothing, so implied values cost no bits.
void FillBitWriter::SplitValue(int64_t v, int64_t a) {
  while (a > 0) {
    if (a == 1) {
      Bit(int(v));
      return;
    }
    const int64_t half = (a + 1) >> 1;
    if (v >= half) {
      Bit(1);
      v -= half;
      a -= half;
    } else {
      Bit(0);
      a = half - 1;
    }
  }
}

std::vector<uint8_t> FillBitWriter::Words() const {
  std::vector<uint8_t> out = bytes_;
  // 17 bits fill three bytes and are padded to four: (17 + 15) / 16 * 2.
  out.resize((bits_ + 15) / 16 * 2, 0);
  return out;
}

// k must be the true number of ones, since it selects the branch and the bounds. Two of the ones
// act as pivots, and the three stretches around them are coded by recursion.
void EncodeBitArray(FillBitWriter& w, const uint8_t* bits, int64_t n, int64_t k) {
  if (n <= 1 || k == 0) return;
  if (k == 1) {
    w.SplitValue(std::find(bits, bits + n, 1) - bits, n - 1);
    return;
  }
  // With more ones than zeros, the zeros are coded instead. Their count is below n / 2, so the
  // nested call does not flip back; an array of all ones ends there with k = 0 and sends nothing.
  if (n < 2 * k) {
    std::vector<uint8_t> complement(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) complement[size_t(i)] = bits[i] ^ 1;
    EncodeBitArray(w, complement.data(), n, n - k);
    return;
  }
  // k = 10 gives d = 2, e = 2 and m = 4: the third and eighth ones are the pivots, leaving 2, 4
  // and 2 ones before, between and after them.
  const int64_t d = (k - 2) / 4, e = (k - d - 2) / 3, m = k - d - e - 2, z = n - k;
  (void)e;
  // Positions of the (d + 1)-th and (d + m + 2)-th ones.
  int64_t ones = 0, p1 = -1, p2 = -1;
  for (int64_t i = 0; i < n; ++i)
    if (bits[i]) {
      ++ones;
      if (ones == d + 1) p1 = i;
      if (ones == d + m + 2) p2 = i;
    }
  // Zeros before the first pivot and between the two. For 0 1 0 0 1 0, p1 = 1 and p2 = 4, so zb =
  // 2 goes out in 0..4, then za = 1 in 0..2. They give the stretch lengths za + d and zb + m.
  const int64_t za = p1 - d, zb = p2 - p1 - 1 - m;
  w.SplitValue(zb, z);
  w.SplitValue(za, z - zb);
  EncodeBitArray(w, bits, p1, d);
  EncodeBitArray(w, bits + p1 + 1, p2 - p1 - 1, m);
  EncodeBitArray(w, bits + p2 + 1, n - p2 - 1, k - d - m - 2);
}

// The layout is picked from n, maximum and s alone, with no flag sent, so the order of these tests
// is part of the format.
void EncodeValueArray(FillBitWriter& w, const int32_t* v, int64_t n, int64_t maximum, int64_t s) {
  if (n <= 1 || s == 0) return;
  const int64_t M = std::min(maximum, s);
  if (s == n * M) return;
  if (s == 1) {
    w.SplitValue(std::find(v, v + n, 1) - v, n - 1);
    return;
  }
  // One short of the full sum: a single entry is M - 1 and the others are M, so its position is
  // enough.
  if (s == n * M - 1) {
    w.SplitValue(std::find(v, v + n, int32_t(M - 1)) - v, n - 1);
    return;
  }
  if (M == 1) {
    std::vector<uint8_t> bits(v, v + n);
    EncodeBitArray(w, bits.data(), n, s);
    return;
  }
  if (n < 4) {
    int64_t remaining = s;
    for (int64_t i = 0; i < n; ++i) {
      // Stops once the rest is forced to be all 0 or all M. Otherwise even the last entry is sent,
      // with itself as the upper bound.
      if (i > 0 && (remaining == 0 || remaining == M * (n - i))) break;
      w.SplitValue(v[i], std::min(M, remaining));
      remaining -= v[i];
    }
    return;
  }
  // After this turn s is at most half of n * M, which keeps q below M and D at least 1.
  if (n * M - s < s) {
    std::vector<int32_t> complement(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) complement[size_t(i)] = int32_t(M - v[i]);
    EncodeValueArray(w, complement.data(), n, M, n * M - s);
    return;
  }
  if (n < s) {
    const int64_t q = s / n, r = s % n, D = M - q;
    // With t entries above q, the sum is at most n * q + t * D and at least t * (q + 1), and not
    // all n can exceed the average. For 3 0 2 1 with M = 3, q = 1, r = 2 and D = 2, so t = 2 lies
    // in 1..3.
    const int64_t lo = (r + D - 1) / D, hi = std::min(s / (q + 1), n - 1);
    std::vector<uint8_t> marks(static_cast<size_t>(n));
    std::vector<int32_t> big, small;
    for (int64_t i = 0; i < n; ++i) {
      marks[size_t(i)] = v[i] > q;
      if (v[i] > q)
        big.push_back(int32_t(v[i] - q - 1));
      else
        small.push_back(v[i]);
    }
    const int64_t t = int64_t(big.size());
    w.SplitValue(t - lo, hi - lo);
    EncodeBitArray(w, marks.data(), n, t);
    // The small entries fall short of B by B - smallSum, and the big ones exceed q by r plus that
    // shortfall in total. That excess lies in t..A, which bounds the shortfall by low and lim. In
    // the example A = 4 and B = 2, so a shortfall of 1 is sent in 0..2.
    const int64_t A = D * t, B = (n - t) * q, low = std::max<int64_t>(0, t - r);
    const int64_t lim = std::min(A - r, B);
    int64_t smallSum = 0;
    for (int32_t x : small) smallSum += x;
    w.SplitValue(B - low - smallSum, lim - low);
    EncodeValueArray(w, big.data(), t, D - 1, s - (q + 1) * t - smallSum);
    EncodeValueArray(w, small.data(), n - t, q, smallSum);
    return;
  }
  // Each value becomes a run of ones, with a zero between neighbours: 0 2 1 0 turns into 0 1 1 0 1
  // 0, which has s + n - 1 = 6 entries.
  std::vector<uint8_t> bits;
  for (int64_t i = 0; i < n; ++i) {
    bits.insert(bits.end(), size_t(v[i]), 1);
    if (i + 1 < n) bits.push_back(0);
  }
  EncodeBitArray(w, bits.data(), s + n - 1, s);
}

void WriteFillCoefficients(FillBitWriter& w, const int16_t* values, int64_t k, int step) {
  w.Bit((step >> 8) & 1);
  w.SplitValue(step & 255, 255);
  if (step == 0 || k == 0) return;
  std::vector<int32_t> magnitudes(static_cast<size_t>(k));
  int64_t c = 0, total = 0;
  for (int64_t i = 0; i < k; ++i) {
    magnitudes[size_t(i)] = std::abs(int32_t(values[i])) / step;
    c = std::max<int64_t>(c, magnitudes[size_t(i)]);
    total += magnitudes[size_t(i)];
  }
  // The maximum goes out in groups of four bits, lowest group first, each announced by a 1, and a
  // 0 ends the list. c = 18 gives the groups 2 and 1.
  for (int64_t rest = c; rest > 0; rest >>= 4) {
    w.Bit(1);
    w.Bit(int((rest >> 3) & 1));
    w.SplitValue(rest & 7, 7);
  }
  w.Bit(0);
  w.SplitValue(total, k * c);
  EncodeValueArray(w, magnitudes.data(), k, c, total);
  for (int64_t i = 0; i < k; ++i)
    if (magnitudes[size_t(i)] != 0) w.Bit(values[i] < 0 ? 1 : 0);
}

namespace {

// Collects, in quadrant order, the top-left cells of the squares of one level that no larger leaf
// covers yet. Positions are in samples, and codes holds one entry per 8x8 cell.
struct Walker {
  const uint8_t* codes;
  int across, width, height, level;
  std::vector<int32_t> found;
  void Walk(int x, int y, int l) {
    if (l == level) {
      found.push_back((y >> 3) * across + (x >> 3));
      return;
    }
    if (l <= ref::kFillMaxLevel && (codes[(y >> 3) * across + (x >> 3)] & 127) == l) return;
    const int half = 1 << (l - 1);
    const int qx[4] = {x, x + half, x, x + half}, qy[4] = {y, y, y + half, y + half};
    for (int q = 0; q < 4; ++q)
      if (qx[q] < width && qy[q] < height) Walk(qx[q], qy[q], l - 1);
  }
};

void WriteLevel(FillBitWriter& w, int level) {
  const int v = level - 3;
  w.Bit((v >> 2) & 1);
  w.SplitValue(v & 3, 3);
}

}  // namespace

// Goes from the largest level down, sending which open squares become leaves and which of those
// are uncoded. Nothing is sent for minLevel: squares still open there are implied to be coded
// leaves.
void WriteFillPartition(FillBitWriter& w, const uint8_t* codes, int planeWidth, int planeHeight, int minLevel,
                        int maxLevel) {
  const int across = planeWidth / 8, down = planeHeight / 8;
  WriteLevel(w, minLevel);
  WriteLevel(w, maxLevel);
  // The decoder's view of the codes as it builds them level by level.
  std::vector<uint8_t> built(size_t(across) * size_t(down), 0);
  Walker walk{built.data(), across, across * 8, down * 8, 0, {}};
  for (int L = maxLevel; L > minLevel; --L) {
    walk.level = L;
    walk.found.clear();
    walk.Walk(0, 0, 20);
    const int64_t N = int64_t(walk.found.size());
    if (N == 0) break;
    std::vector<uint8_t> a1(static_cast<size_t>(N)), a2;
    for (int64_t i = 0; i < N; ++i) {
      const uint8_t code = codes[walk.found[size_t(i)]];
      a1[size_t(i)] = (code & 127) == L;
      if (a1[size_t(i)]) a2.push_back(code >= 128);
    }
    const int64_t u = std::count(a1.begin(), a1.end(), 1);
    const int64_t v = std::count(a2.begin(), a2.end(), 1);
    w.SplitValue(u, N);
    EncodeBitArray(w, a1.data(), N, u);
    w.SplitValue(v, u);
    EncodeBitArray(w, a2.data(), u, v);
    // Has to follow each level's writes, so that the next walk stops at these leaves instead of
    // descending into them.
    for (int64_t i = 0; i < N; ++i)
      if (a1[size_t(i)]) built[size_t(walk.found[size_t(i)])] = codes[walk.found[size_t(i)]];
  }
}

namespace {

// A uniform square costs two bits, a 0 and its value. A mixed one sends 1, then its samples at
// side 2 or its quadrants above that; parts outside the mask are skipped.
void WriteMaskSquare(FillBitWriter& w, const uint8_t* mask, int width, int height, int x, int y, int side) {
  const int cw = std::min(side, width - x), ch = std::min(side, height - y);
  const uint8_t first = mask[y * width + x];
  bool uniform = true;
  for (int r = y; r < y + ch && uniform; ++r)
    for (int c = x; c < x + cw; ++c) uniform = uniform && mask[r * width + c] == first;
  w.Bit(uniform ? 0 : 1);
  if (uniform) {
    w.Bit(first);
    return;
  }
  if (side == 2) {
    for (int r = y; r < y + ch; ++r)
      for (int c = x; c < x + cw; ++c) w.Bit(mask[r * width + c]);
    return;
  }
  const int half = side / 2;
  const int qx[4] = {x, x + half, x, x + half}, qy[4] = {y, y, y + half, y + half};
  for (int q = 0; q < 4; ++q)
    if (qx[q] < width && qy[q] < height) WriteMaskSquare(w, mask, width, height, qx[q], qy[q], half);
}

}  // namespace

bool AppendMaskPartition(std::vector<uint8_t>& out, const uint8_t* mask, int width, int height) {
  FillBitWriter w;
  int side = 2;
  while (side < width || side < height) side *= 2;
  if (width > 0 && height > 0) WriteMaskSquare(w, mask, width, height, 0, 0, side);
  const std::vector<uint8_t> bytes = w.Words();
  return AppendRawPartition(out, bytes.data(), bytes.size());
}

void AppendEmptyFillPlane(std::vector<uint8_t>& out) {
  // An empty raw partition.
  out.push_back(0);
  // The low byte comes first, so the pair reads as the word 0x8000 with a length of zero.
  out.push_back(0x80);
}

namespace {

// The writer's partition: a square at (x, y) of level L becomes a leaf when
// its residual spans at most the split threshold or it is at the smallest
// level; a leaf whose residual stays within the skip threshold is uncoded.
void Decide(std::vector<uint8_t>& codes, const int* residual, int width, int height, int across, int x, int y,
            int level, const FillPlaneOptions& o) {
  const int side = 1 << level;
  const int w = std::min(side, width - x), h = std::min(side, height - y);
  int lo = 1 << 20, hi = -(1 << 20), peak = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int v = residual[(y + r) * width + x + c];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      peak = std::max(peak, std::abs(v));
    }
  if (level == o.minLevel || hi - lo <= o.splitThreshold) {
    // Squares still open at the smallest level are always coded.
    const bool uncoded = level > o.minLevel && peak <= o.skipThreshold;
    codes[size_t((y >> 3) * across + (x >> 3))] = uint8_t(level + (uncoded ? ref::kFillUncoded : 0));
    return;
  }
  const int half = side / 2;
  const int qx[4] = {x, x + half, x, x + half}, qy[4] = {y, y, y + half, y + half};
  // The walk covers the whole 8x8 cells only, as the decoder's does (a
  // plane 1366 wide has 170 cells across and 6 columns beyond them).
  for (int q = 0; q < 4; ++q)
    if (qx[q] < across * 8 && qy[q] < (height & ~7))
      Decide(codes, residual, width, height, across, qx[q], qy[q], level - 1, o);
}

}  // namespace

namespace {

// The most a raw partition carries.
constexpr size_t kMaxFillPlaneBytes = 65534;

// The codes, quantised coefficients and bits of one plane for one set of
// options.
struct FillPlaneChoice {
  std::vector<uint8_t> codes;
  std::vector<std::array<int16_t, 64>> squares;
  std::vector<std::pair<int, int>> where;
  std::vector<uint8_t> words;
};

FillPlaneChoice ChooseFillPlane(const std::vector<int>& residual, int width, int height, FillPlaneOptions o) {
  const int across = width / 8, down = height / 8;
  FillPlaneChoice out;
  out.codes.assign(size_t(across) * size_t(down), 0);
  // The bits start with the levels (3 bits each) and continue with n when
  // both are 3: a first byte of 0 would read as "no texture" to the
  // picture packetizer, which cuts the planes as the partitions they are.
  if (o.minLevel == o.maxLevel && o.minLevel == 3 && (o.n & 3) == 0) o.maxLevel = 4;
  const int side = 1 << o.maxLevel;
  // The grid starts at the origin in steps of the largest side, so these squares line up with
  // those WriteFillPartition walks.
  for (int y = 0; y < down * 8; y += side)
    for (int x = 0; x < across * 8; x += side)
      Decide(out.codes, residual.data(), width, height, across, x, y, o.maxLevel, o);

  // Coefficients of the coded squares in the decoder's visiting order.
  for (int cy = 0; cy < down; ++cy)
    for (int cx = 0; cx < across; ++cx) {
      const int code = out.codes[size_t(cy * across + cx)];
      if (code == 0 || code > 126) continue;
      const int x = cx * 8, y = cy * 8, s = 1 << code;
      // x and y lie on whole cells, so w and h are at least 8 and sw and sh at least 1. At x =
      // 1344 in a plane 1366 wide, a side of 32 is cut to 22, giving sw = 2.
      const int w = std::min(s, width - x), h = std::min(s, height - y);
      const int sw = w / 8, sh = h / 8;
      int16_t block[64];
      int16_t coefficients[64];
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          int sum = 0;
          for (int yy = 0; yy < sh; ++yy)
            for (int xx = 0; xx < sw; ++xx) sum += residual[size_t((y + r * sh + yy) * width + x + c * sw + xx)];
          const int count = sw * sh;
          // Rounds halves away from zero for both signs: a sum of -6 over 4 samples gives -2, as 6
          // gives 2.
          block[r * 8 + c] = int16_t(sum >= 0 ? (sum + count / 2) / count : -((-sum + count / 2) / count));
        }
      ref::ForwardDct(block, coefficients);
      std::array<int16_t, 64> q{};
      for (int i = 0; i < 64; ++i) {
        if (ref::ZigzagRank(i) > o.n) continue;
        // The forward transform is 8 times the inverse's scale.
        const int v = coefficients[i];
        // With step 8 the unit is 64, so 100 rounds to level 2 and is kept as 16. Storing level *
        // step lets the same array feed both the bit writer and the reconstruction. The step must
        // not be 0.
        const int unit = 8 * o.step;
        const int level = v >= 0 ? (v + unit / 2) / unit : -((-v + unit / 2) / unit);
        q[size_t(i)] = int16_t(level * o.step);
      }
      out.squares.push_back(q);
      out.where.emplace_back(x, y);
    }
  FillBitWriter w;
  WriteFillPartition(w, out.codes.data(), width, height, o.minLevel, o.maxLevel);
  for (int b = 0; b < 6; ++b) w.Bit((o.n >> b) & 1);
  const int64_t k = int64_t(out.squares.size());
  std::vector<int16_t> column(size_t(std::max<int64_t>(k, 1)));
  for (int j = 0; j <= o.n; ++j) {
    const int raster = ref::ZigzagRaster(j);
    bool any = false;
    for (int64_t s = 0; s < k; ++s) {
      column[size_t(s)] = out.squares[size_t(s)][size_t(raster)];
      any = any || column[size_t(s)] != 0;
    }
    // A position that is zero in every square is sent with step 0, which ends it after nine bits.
    WriteFillCoefficients(w, column.data(), k, any ? o.step : 0);
  }
  out.words = w.Words();
  return out;
}

}  // namespace

// recon is filled before source is read, so the two must not share memory. Squares left uncoded,
// and the early empty form, simply keep the prediction.
void EncodeBlockFillPlane(std::vector<uint8_t>& out, const uint8_t* source, const uint8_t* prediction,
                          uint8_t* recon, int width, int height, const FillPlaneOptions& o, ref::TextureRecord* records) {
  const int across = width / 8, down = height / 8;
  std::memcpy(recon, prediction, size_t(width) * size_t(height));
  std::vector<int> residual(size_t(width) * size_t(height));
  for (size_t i = 0; i < residual.size(); ++i) residual[i] = int(source[i]) - int(prediction[i]);
  int peak = 0;
  for (int v : residual) peak = std::max(peak, std::abs(v));
  if (o.allowEmpty && peak <= o.skipThreshold) {
    AppendEmptyFillPlane(out);
    return;
  }
  // A plane travels as a raw partition (the word in front of its bits is
  // 0x8000 plus its length in 16-bit words), so its bits must fit 65,534
  // bytes: coarser steps, fewer positions and larger squares until they do.
  // The last resort, every square of the largest level left uncoded, takes
  // a few bytes.
  FillPlaneOptions attempt = o;
  FillPlaneChoice choice = ChooseFillPlane(residual, width, height, attempt);
  // Each try starts again from the residual. From the defaults, the first retry uses step 16, n 4
  // and thresholds 56 and 6.
  for (int tries = 0; choice.words.size() > kMaxFillPlaneBytes && tries < 8; ++tries) {
    attempt.step = std::min(511, attempt.step * 2);
    attempt.n = std::max(0, attempt.n - 1);
    attempt.splitThreshold = attempt.splitThreshold * 2 + 8;
    attempt.skipThreshold = attempt.skipThreshold * 2 + 2;
    choice = ChooseFillPlane(residual, width, height, attempt);
  }
  if (choice.words.size() > kMaxFillPlaneBytes) {
    // Decide leaves squares uncoded only above minLevel, so the smallest level has to sit one
    // below the largest.
    attempt.minLevel = ref::kFillMaxLevel - 1;
    attempt.maxLevel = ref::kFillMaxLevel;
    attempt.splitThreshold = attempt.skipThreshold = 1 << 20;
    choice = ChooseFillPlane(residual, width, height, attempt);
  }
  AppendRawPartition(out, choice.words.data(), choice.words.size());
  if (records != nullptr)
    for (int cy = 0; cy < down; ++cy)
      for (int cx = 0; cx < across; ++cx) {
        const int code = choice.codes[size_t(cy * across + cx)];
        if (code == 0) continue;
        // Removes the uncoded flag to get the level; the flag is then spread over all cells the
        // square covers.
        const int side = 1 << (code % 32);
        const int w = std::min(side, width - cx * 8), h = std::min(side, height - cy * 8);
        for (int ry = cy; ry < std::min(down, cy + (h + 7) / 8); ++ry)
          for (int rx = cx; rx < std::min(across, cx + (w + 7) / 8); ++rx)
            records[ry * across + rx].coded = code <= 126 ? 1 : 0;
      }
  for (size_t s = 0; s < choice.squares.size(); ++s) {
    const int x = choice.where[s].first, y = choice.where[s].second;
    const int code = choice.codes[size_t((y / 8) * across + x / 8)];
    const int side = 1 << code;
    // Uses attempt.n, since retries may have lowered it below the caller's value.
    ref::ReconstructFillSquare(recon + size_t(y) * size_t(width) + size_t(x), choice.squares[s].data(), attempt.n,
                          std::min(side, width - x), std::min(side, height - y), width);
  }
}

}  // namespace qvw
