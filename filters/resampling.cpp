/*
 * Resamples, splits and merges 8-bit planes with plain loops, largely in forward and inverse
 * pairs. The picture functions apply one plane routine to Y, U and V, taking it from the plane
 * routine table and falling back to the local one when the slot is empty. The field functions
 * regroup or mix pairs of rows. The predictive pair works row by row through scratch from the
 * owner's pool, and its two sides must be given the same flag.
 */
#include "filters/resampling.h"

#include <cstring>
#include <memory>
#include <new>

#include "codec/aux_filter_slots.h"
#include "filters/filter_common.h"

namespace filters {

namespace {
inline size_t At(int row, int pitch, int column) { return size_t(row) * size_t(pitch) + size_t(column); }
}  // namespace

void DownscalePlane2x2(const uint8_t* src, uint8_t* dst, int width, int rows) {
  const int w = width / 2;
  for (int i = 0; i < rows / 2; ++i)
    for (int j = 0; j < w; ++j) {
      const uint8_t* s = src + At(2 * i, width, 2 * j);
      // The bias is 1, not 2: a sum of 3 gives 1, but a sum of 2 gives 0.
      dst[At(i, w, j)] = uint8_t((s[0] + s[1] + s[width] + s[width + 1] + 1) >> 2);
    }
}

void UpscalePlane2x2(const uint8_t* src, uint8_t* dst, int width, int rows) {
  const int w = width / 2;
  for (int i = 0; i < rows / 2; ++i)
    for (int j = 0; j < w; ++j) {
      uint8_t* d = dst + At(2 * i, width, 2 * j);
      d[0] = d[1] = d[width] = d[width + 1] = src[At(i, w, j)];
    }
}

void DownscalePicture2x2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dy, uint8_t* du,
                         uint8_t* dv, int width, int rows) {
  PlaneResampleFn down = PlaneRoutineAt<kPlaneDownscale2x2>();
  if (down == nullptr) down = &DownscalePlane2x2;
  down(y, dy, width, rows);
  down(u, du, width / 2, rows / 2);
  down(v, dv, width / 2, rows / 2);
}

void UpscalePicture2x2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dy, uint8_t* du, uint8_t* dv,
                       int width, int rows) {
  PlaneResampleFn up = PlaneRoutineAt<kPlaneUpscale2x2>();
  if (up == nullptr) up = &UpscalePlane2x2;
  up(y, dy, width, rows);
  up(u, du, width / 2, rows / 2);
  up(v, dv, width / 2, rows / 2);
}

void HalveRowsHorizontally(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < width / 2; ++j) {
      const uint8_t* s = src + At(i, srcPitch, 2 * j);
      dst[At(i, dstPitch, j)] = uint8_t((s[0] + s[1] + 1) >> 1);
    }
}

void DoubleRowsHorizontally(const uint8_t* src, uint8_t* dst, int width, int rows, int srcPitch, int dstPitch) {
  if (width < 1) return;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* s = src + At(i, srcPitch, 0);
    uint8_t* d = dst + At(i, dstPitch, 0);
    // Step k reads s[k] and s[k + 1], while earlier steps have written only from d[2k + 2] on, so
    // in place nothing is read after it is overwritten. A row 10, 20 becomes 10, 15, 20, 20. For
    // several rows in place, equal pitches of at least 2 * width keep a row's output off the next
    // row's input.
    for (int k = width - 1; k >= 0; --k) {
      const int first = s[k], second = s[k + 1 < width ? k + 1 : k];
      d[2 * k + 1] = uint8_t((first + second + 1) >> 1);
      d[2 * k] = uint8_t(first);
    }
  }
}

void SplitFieldsInPlace(uint8_t* plane, int width, int rows, uint8_t* scratch) {
  const int half = rows / 2;
  for (int k = 0; k < half; ++k) {
    std::memmove(plane + At(k, width, 0), plane + At(2 * k, width, 0), size_t(width));
    // Row 2k + 1 has to be saved now, since a later step or the final copy overwrites it.
    std::memcpy(scratch + At(k, width, 0), plane + At(2 * k + 1, width, 0), size_t(width));
  }
  std::memcpy(plane + At(half, width, 0), scratch, size_t(half) * size_t(width));
}

void MergeFieldsInPlace(uint8_t* plane, int width, int rows) {
  const int half = rows / 2;
  if (half < 1 || width < 1) return;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(half) * size_t(width)]);
  if (!scratch) return;
  std::memcpy(scratch.get(), plane + At(half, width, 0), size_t(half) * size_t(width));
  // Runs from the last pair down: writing rows 2k and 2k + 1 in rising order would overwrite even
  // rows of the first half that have not been moved yet.
  for (int k = half - 1; k >= 0; --k) {
    std::memmove(plane + At(2 * k, width, 0), plane + At(k, width, 0), size_t(width));
    std::memcpy(plane + At(2 * k + 1, width, 0), scratch.get() + At(k, width, 0), size_t(width));
  }
}

void FieldSumDifference(const uint8_t* src, uint8_t* dst, int width, int rows) {
  const int h = rows / 2;
  for (int i = 0; i < h; ++i)
    for (int x = 0; x < width; ++x) {
      const int t = src[At(i, width, x)], b = src[At(i + h, width, x)];
      dst[At(i, width, x)] = uint8_t((t + b + 1) >> 1);
      // Halving brings the difference from -255..255 to -128..127, which the bias moves into
      // 0..255. For t = 200 and b = 101 this stores 151 and 177, and the inverse gives 200 and
      // 102: an odd difference can return b one too high.
      dst[At(i + h, width, x)] = uint8_t(((t - b) >> 1) + 128);
    }
}

void FieldSumDifferenceInverse(const uint8_t* src, uint8_t* dst, int width, int dstPitch, int rows) {
  const int n = rows / 2;
  uint8_t* const second = dst + size_t(width) * size_t(n);
  for (int k = 0; k < n; ++k)
    for (int x = 0; x < width; ++x) {
      const int a = src[At(k, width, x)], d = src[At(k + n, width, x)];
      dst[At(k, dstPitch, x)] = Clamp255(a + d - 128);
      second[At(k, dstPitch, x)] = Clamp255(a - d + 128);
    }
}

namespace {
// A width-byte row from the owner's pool for one call.
class PoolRow {
 public:
  PoolRow(CodecContext* owner, int width)
      : pool_(owner ? owner->pool : nullptr),
        row_(pool_ && width > 0 ? static_cast<uint8_t*>(CodecPoolAlloc(pool_, size_t(width))) : nullptr) {}
  ~PoolRow() {
    if (row_) CodecPoolFree(pool_, row_);
  }
  uint8_t* get() const { return row_; }

 private:
  // Declared before row_ because row_'s initialiser already uses it.
  CodecPool* pool_;
  uint8_t* row_;
};
}  // namespace

void SplitRowPredictive(CodecContext* owner, const uint8_t* src, uint8_t* dst, int width, int rows, int flag) {
  if (width < 2 || (width & 1)) return;
  PoolRow scratch(owner, width);
  uint8_t* row = scratch.get();
  if (row == nullptr) return;
  const int half = width / 2;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* s = src + At(i, width, 0);
    int p = flag ? 128 : 0;
    for (int j = 0; j < width; j += 2) {
      const int e = s[j], o = s[j + 1];
      row[j / 2] = uint8_t(o);
      // The sum before the shift lies in 1..511, so the residual fits a byte. With p = 128, o =
      // 100 and e = 111 it is (114 - 111 + 256) >> 1 = 129, and the merge returns 114 - 258 + 256
      // = 112; the lost low bit is the error of 1.
      row[half + j / 2] = uint8_t((((p + o) >> 1) - e + 256) >> 1);
      p = o;
    }
    // The row goes out only when it is complete, so src and dst may be the same plane.
    std::memcpy(dst + At(i, width, 0), row, size_t(width));
  }
}

void MergeRowPredictive(CodecContext* owner, const uint8_t* src, uint8_t* dst, int width, int rows, int flag) {
  if (width < 2 || (width & 1)) return;
  PoolRow scratch(owner, width);
  uint8_t* row = scratch.get();
  if (row == nullptr) return;
  const int half = width / 2;
  for (int i = 0; i < rows; ++i) {
    const uint8_t* s = src + At(i, width, 0);
    int p = flag ? 128 : 0;
    for (int j = 0; j < width; j += 2) {
      const int o = s[j / 2], r = s[half + j / 2];
      row[j] = Clamp255(((p + o) >> 1) - 2 * r + 256);
      row[j + 1] = uint8_t(o);
      p = o;
    }
    std::memcpy(dst + At(i, width, 0), row, size_t(width));
  }
}

void CopyPlaneBytes(uint8_t* dst, const uint8_t* src, int length) {
  if (length > 0) std::memmove(dst, src, size_t(length));
}

}  // namespace filters
