/*
 * Resizes planar pictures by running separable spline passes, vertical first and horizontal last,
 * with a bilinear doubling in front for small pictures. ResizeOutputPicture snaps the heights,
 * settles the pillar width and picks one vertical method, then hands the rows to
 * ResizeRowsHorizontal unless the method has already finished the picture. The pillar width
 * travels between the two through a thread-local value, so they must run on the same thread and in
 * that order. Intermediate planes live in per-thread work areas that are reused from call to call.
 */
#include "picture/output_resize.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/cubic.h"
#include "picture/scaler_kernels.h"

namespace {

// Both the pointer and the flag behind it are atomic, since one thread may bind or change the flag
// while others resize. Null means unbound and reads as not wide.
std::atomic<const std::atomic<int32_t>*> gWide{nullptr};
thread_local int tPillar = 0;
thread_local int tShapeW = 0, tShapeH = 0;

// Work areas of the calling thread; they only grow.
struct Area {
  std::vector<uint8_t> bytes;
  // Growing may move the buffer, so a pointer from an earlier Get on the same Area must not be
  // used after a larger request. Old contents are not cleared.
  uint8_t* Get(size_t n) {
    if (bytes.size() < n) bytes.resize(n);
    return bytes.data();
  }
};
// One area per role, because some are in use together: ScaleSdPlane reads bilinear while it fills
// vertical, and the progressive path reads copy while it fills picture.
struct ResizeWork {
  Area bilinear, vertical, picture, copy;
};
thread_local ResizeWork tWork;

// Takes off six extra lines from known raster heights, so 486 becomes 480 and 1086 becomes 1080.
// Other heights, such as 1088, pass unchanged.
int SnapHeight(int h) {
  for (int e : {144, 240, 480, 288, 576, 720, 1080, 2160})
    if (h == e + 6) return e;
  return h;
}

}  // namespace

void BindWideFlag(const std::atomic<int32_t>* flag) { gWide.store(flag); }
void SetResizeShownShape(int width, int height) {
  tShapeW = width;
  tShapeH = height;
}
int OutputResizePillar() { return tPillar; }

int SecondaryOutputStart(void*) { return 0; }
int SecondaryOutputStop() { return 0; }
int SecondaryOutputSend(void*) { return 0; }
int SecondaryOutputReset() { return 0; }

// ---- Row and plane tools --------------------------------------------------------

void Upscale2xBilinear(uint8_t* dst, const uint8_t* src, int w, int h) {
  if (w <= 0 || h <= 0) return;
  const int pitch = 2 * w;
  // Each output is P10 + ((numerator - 16 P10 + 8) >> 4), clamped.
  auto out = [](int num, int p10) {
    // The weights 9, 3, 3 and 1 add up to 16, so this equals (num + 8) >> 4. With p00 = 100 and
    // the other three at 20, num is 1040 and the result is 20 + (728 >> 4) = 65.
    const int v = p10 + ((num - 16 * p10 + 8) >> 4);
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  for (int i = 0; i < h; ++i) {
    const uint8_t* a = src + size_t(i) * w;
    // The last row is its own lower neighbour, as the last column is its own right one, so no
    // sample outside the plane is read.
    const uint8_t* b = src + size_t(std::min(i + 1, h - 1)) * w;
    uint8_t* d0 = dst + size_t(2 * i) * pitch;
    uint8_t* d1 = d0 + pitch;
    for (int j = 0; j < w; ++j) {
      const int j1 = std::min(j + 1, w - 1);
      const int p00 = a[j], p01 = a[j1], p10 = b[j], p11 = b[j1];
      d0[2 * j] = out(9 * p00 + 3 * p01 + 3 * p10 + p11, p10);
      d0[2 * j + 1] = out(3 * p00 + 9 * p01 + p10 + 3 * p11, p10);
      d1[2 * j] = out(3 * p00 + p01 + 9 * p10 + 3 * p11, p10);
      d1[2 * j + 1] = out(p00 + 3 * p01 + 3 * p10 + 9 * p11, p10);
    }
  }
}

void TransposeBytesPlain(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch,
                         int srcPitch) {
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) dst[size_t(c) * dstPitch + r] = src[size_t(r) * srcPitch + c];
}

void TransposeBytes(uint8_t* dst, const uint8_t* src, int columns, int rows, int dstPitch, int srcPitch) {
  if (columns <= 0 || rows <= 0) return;
#if defined(__SSE2__)
  if (ScalerSimd()) {
    TransposeBytesSse2(dst, src, columns, rows, dstPitch, srcPitch);
    return;
  }
#endif
  TransposeBytesPlain(dst, src, columns, rows, dstPitch, srcPitch);
}

void ScaleColumnsCubic(uint8_t* dst, const uint8_t* src, int n, int m, int start, int rows, int pitch) {
  if (n <= 0 || m <= 0 || rows <= 0) return;
  // The taps depend only on the column, so they are worked out once and shared by all rows.
  ColumnTap* taps = reinterpret_cast<ColumnTap*>(ScalerScratch(3, sizeof(ColumnTap) * size_t(n)));
  auto clampCol = [m](int64_t c) { return int32_t(c < 0 ? 0 : (c > m - 1 ? m - 1 : c)); };
  for (int i = 0; i < n; ++i) {
    // The quotient is the source column left of the output and the remainder the phase. For m =
    // 720, n = 1920, column 5 has pos 3600, so g = 1 with phase 1680/1920, and the taps are
    // columns 0 to 3. The product is taken in 64 bits so that large sizes don't overflow.
    const int64_t pos = int64_t(start) + int64_t(i) * m;
    const int64_t g = pos / n;
    // Taps that fall off either end repeat the edge column.
    taps[i] = ColumnTap{clampCol(g - 1), clampCol(g), clampCol(g + 1), clampCol(g + 2),
                        RowFormWeights(int32_t(pos % n), n)};
  }
  ScaleColumnsTaps(dst, pitch, src, m, m, rows, n, taps);
}

void ScaleRow2x(uint8_t* dst, const uint8_t* src, int n, int m) {
  ScaleRowsFixed(kRatio2x, dst, n, src, m, 1, n, m);
}
void ScaleRow3Over2(uint8_t* dst, const uint8_t* src, int n, int m) {
  ScaleRowsFixed(kRatio3Over2, dst, n, src, m, 1, n, m);
}
void ScaleRow4Over3(uint8_t* dst, const uint8_t* src, int n, int m) {
  ScaleRowsFixed(kRatio4Over3, dst, n, src, m, 1, n, m);
}
void ScaleRow8Over5(uint8_t* dst, const uint8_t* src, int n, int m) {
  ScaleRowsFixed(kRatio8Over5, dst, n, src, m, 1, n, m);
}

void ScaleSdPlane(uint8_t* dst, const uint8_t* src, int dw, int dh, int sw, int sh, int pitch) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int w2 = 2 * sw, h2 = 2 * sh;
  uint8_t* a = tWork.bilinear.Get(size_t(w2) * h2);
  Upscale2xBilinear(a, src, sw, sh);
  const uint8_t* cur = a;
  // The vertical pass writes straight to the destination when the width already fits; otherwise it
  // goes to a second work plane for the column pass, since dst has room for dw columns only.
  if (dh != h2) {
    if (dw == w2) {
      ScaleLinesCubicStrided(dst, a, w2, pitch, w2, dh, h2, 0);
    } else {
      uint8_t* b = tWork.vertical.Get(size_t(w2) * dh);
      ScaleLinesCubicStrided(b, a, w2, w2, w2, dh, h2, 0);
      cur = b;
    }
  }
  if (dw != w2) ScaleColumnsCubic(dst, cur, dw, w2, 0, dh, pitch);
  // With an exact doubling neither spline pass has run, so the bilinear plane is copied row by row
  // to honour the destination pitch.
  if (dw == w2 && dh == h2)
    for (int r = 0; r < dh; ++r) std::memcpy(dst + size_t(r) * pitch, a + size_t(r) * w2, size_t(dw));
}

void ResizeRowsHorizontal(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* sY,
                          const uint8_t* sU, const uint8_t* sV, int w, int rows, int is422) {
  (void)H;
  const int cr = is422 ? rows : rows / 2;
  // This is the value the last ResizeOutputPicture on this thread left behind; a direct call
  // inherits it.
  const int P = tPillar;
  if (P == 0) {
    // The ratios are tested by cross-multiplying, which avoids rounding: 1440 to 1920 gives 4 *
    // 1440 = 3 * 1920 and takes the 4:3 kernel, 1200 to 1920 gives 8 * 1200 = 5 * 1920 and takes
    // 8:5.
    const FixedRatio* k = nullptr;
    if (W == 2 * w)
      k = &kRatio2x;
    else if (8 * w == 5 * W)
      k = &kRatio8Over5;
    else if (3 * w == 2 * W && W == 1920)
      k = &kRatio3Over2;
    else if (4 * w == 3 * W)
      k = &kRatio4Over3;
    if (k) {
      ScaleRowsFixed(*k, dY, W, sY, w, rows, W, w);
      ScaleRowsFixed(*k, dU, W / 2, sU, w / 2, cr, W / 2, w / 2);
      ScaleRowsFixed(*k, dV, W / 2, sV, w / 2, cr, W / 2, w / 2);
      return;
    }
  }
  // The picture fills W - 2P columns starting at P while the pitch stays W. With W = 1280 and P =
  // 160 that is 960 luma columns from 160 and 480 chroma columns from 80. The pillar columns are
  // not filled here.
  ScaleColumnsCubic(dY + P, sY, W - 2 * P, w, 0, rows, W);
  ScaleColumnsCubic(dU + P / 2, sU, W / 2 - P, w / 2, 0, cr, W / 2);
  ScaleColumnsCubic(dV + P / 2, sV, W / 2 - P, w / 2, 0, cr, W / 2);
}

// ---- The resize ------------------------------------------------------------------

int ResizeOutputPicture(uint8_t* dY, uint8_t* dU, uint8_t* dV, int W, int H, const uint8_t* sY,
                        const uint8_t* sU, const uint8_t* sV, int w, int h, int is422) {
  // Both heights are snapped before any comparison, so a 486-line source for a 480-line output
  // counts as the same height.
  H = SnapHeight(H);
  h = SnapHeight(h);
  const std::atomic<int32_t>* wideFlag = gWide.load();
  // Pillars frame a standard-definition picture as 4:3, unless the stream
  // is wide-screen or the picture is by its own shape: 16:9 or wider (as
  // 640x360) and not of the television raster's 720 or 704 samples a line,
  // whose field-high pictures (720x288) are 4:3 too.
  const int64_t shapeW = tShapeW > 0 ? tShapeW : w, shapeH = tShapeH > 0 ? tShapeH : h;
  const bool wideShape = shapeW != 720 && shapeW != 704 && shapeW * 9 >= shapeH * 16;
  const bool wide = (wideFlag && wideFlag->load() != 0) || wideShape;
  int P = H == 720 ? 160 : (H == 1080 ? 240 : 0);
  // Sources wider than 720 samples fill the output, and a pillar pair that would leave no picture
  // columns is dropped.
  if (wide || w > 720 || W - 2 * P <= 0) P = 0;
  // Stored before the size check, so OutputResizePillar reflects this call even when it returns
  // without writing.
  tPillar = P;
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return 1;

  // 1. Small pictures: bilinear 2x, then the spline.
  if (h <= 288 && w != 720) {
    const int k = is422 ? 1 : 2;
    ScaleSdPlane(dY + P, sY, W - 2 * P, H, w, h, W);
    ScaleSdPlane(dU + P / 2, sU, W / 2 - P, H / k, w / 2, h / k, W / 2);
    ScaleSdPlane(dV + P / 2, sV, W / 2 - P, H / k, w / 2, h / k, W / 2);
    return 1;
  }

  // The vertical result: straight into the destination when the width stays,
  // else into the work picture (w x H) that the horizontal step reads.
  const int cw = w / 2;
  const int chW = is422 ? H : H / 2;
  uint8_t* tY = dY;
  uint8_t* tU = dU;
  uint8_t* tV = dV;
  if (W != w) {
    // One allocation holds Y, U and V back to back. The destination can't serve as the
    // intermediate, because its rows are W wide and not w.
    uint8_t* pic = tWork.picture.Get(size_t(w) * H + 2 * size_t(cw) * chW);
    tY = pic;
    tU = pic + size_t(w) * H;
    tV = tU + size_t(cw) * chW;
  }

  // This test comes before the general enlargement, so exact doublings such as 540 to 1080 are
  // scaled as whole frames and not by field.
  if (2 * h == H) {
    // 2. Line doubling.
    const int c = is422 ? h : h / 2;
    ScaleLinesCubic(tY, sY, w, w, H, h, 0);
    ScaleLinesCubic(tU, sU, cw, cw, 2 * c, c, 0);
    ScaleLinesCubic(tV, sV, cw, cw, 2 * c, c, 0);
    if (W == w) return 1;
  } else if (h < H) {
    // 3. Enlargement.
    const bool progressive = (H == 720 && h >= 480) || (w == 720 && h < 480);
    // Heights up to 288 and exactly 400 are taken as whole frames in the else branch.
    if (h > 288 && h != 400) {
      // Interlaced material: each field by itself (rows of twice the width
      // hold a line pair).
      if (progressive) {
        // The progressive scaler rewrites its source: it works on a copy, so
        // the caller's planes (the codec's reference pictures) stay intact.
        const size_t lumaBytes = size_t(h / 2) * 2 * w;
        const size_t chromaBytes = is422 ? size_t(h / 2) * 2 * cw : 0;
        uint8_t* copy = tWork.copy.Get(lumaBytes + 2 * chromaBytes);
        std::memcpy(copy, sY, lumaBytes);
        VerticalSuperScaleProgressivePlane(0, tY, copy, 2 * w, 2 * w, H / 2, h / 2, 0);
        if (is422) {
          uint8_t* cu = copy + lumaBytes;
          uint8_t* cv = cu + chromaBytes;
          std::memcpy(cu, sU, chromaBytes);
          std::memcpy(cv, sV, chromaBytes);
          VerticalSuperScaleProgressivePlane(1, tU, cu, w, w, H / 2, h / 2, 0);
          VerticalSuperScaleProgressivePlane(2, tV, cv, w, w, H / 2, h / 2, 0);
        }
      } else {
        // Treating two lines as one row keeps the fields apart: 480 to 720 becomes 240 pairs to
        // 360, and a vertical tap moves by two lines, within one field.
        ScaleLinesCubic(tY, sY, 2 * w, 2 * w, H / 2, h / 2, 0);
        if (is422) {
          ScaleLinesCubic(tU, sU, w, w, H / 2, h / 2, 0);
          ScaleLinesCubic(tV, sV, w, w, H / 2, h / 2, 0);
        }
      }
      // 4:2:0 chroma is scaled line by line over its h / 2 rows, in both the progressive and the
      // interlaced case.
      if (!is422) {
        ScaleLinesCubic(tU, sU, cw, cw, H / 2, h / 2, 0);
        ScaleLinesCubic(tV, sV, cw, cw, H / 2, h / 2, 0);
      }
    } else {
      ScaleLinesCubic(tY, sY, w, w, H, h, 0);
      const int cs = is422 ? h : h / 2, cd = is422 ? H : H / 2;
      ScaleLinesCubic(tU, sU, cw, cw, cd, cs, 0);
      ScaleLinesCubic(tV, sV, cw, cw, cd, cs, 0);
    }
    if (W == w) return 1;
  } else if (h > H) {
    // 4. Reduction.
    if (W == w) {
      // Field by field with six lines less; the last lines stay as they are.
      const int a = (H - 6) / 2, b = (h - 6) / 2;
      ScaleLinesCubic(dY, sY, 2 * W, 2 * W, a, b, 0);
      if (is422) {
        ScaleLinesCubic(dU, sU, W, W, a, b, 0);
        ScaleLinesCubic(dV, sV, W, W, a, b, 0);
      } else {
        ScaleLinesCubic(dU, sU, W / 2, W / 2, a, b, 0);
        ScaleLinesCubic(dV, sV, W / 2, W / 2, a, b, 0);
      }
      return 1;
    }
    // With a change of width the rows are reduced first, field by field, to
    // the output's height, so that the horizontal step reads H rows.
    ScaleLinesCubic(tY, sY, 2 * w, 2 * w, H / 2, h / 2, 0);
    if (is422) {
      ScaleLinesCubic(tU, sU, w, w, H / 2, h / 2, 0);
      ScaleLinesCubic(tV, sV, w, w, H / 2, h / 2, 0);
    } else {
      ScaleLinesCubic(tU, sU, cw, cw, H / 2, h / 2, 0);
      ScaleLinesCubic(tV, sV, cw, cw, H / 2, h / 2, 0);
    }
  }

  // 5. Horizontal step (the rows are the source's when h == H).
  if (h != H) {
    sY = tY;
    sU = tU;
    sV = tV;
  }
  ResizeRowsHorizontal(dY, dU, dV, W, H, sY, sU, sV, w, H, is422);
  return 1;
}
