#include "output/standards_conversion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "output/test_hooks.h"
#include "output/video_output.h"
#include "picture/cubic.h"
#include "picture/dispatch.h"
#include "picture/upconvert.h"

namespace {

constexpr int64_t kWrap = 29970000;
constexpr size_t kHistoryBytes = 864000;
constexpr size_t kUpconvertBytes = 1584000;
constexpr size_t kFrameBytes = 4356000;
constexpr size_t kHoldBytes = 1280 * 722 * 2;  // 1280 x 720 in 4:2:2 with spare rows

struct WorkBuf {
  uint8_t* mem = nullptr;
  size_t cap = 0;
  void Allocate(size_t bytes) {
    mem = static_cast<uint8_t*>(std::aligned_alloc(16, (bytes + 15) & ~size_t(15)));
    cap = mem ? bytes : 0;
  }
};

// A picture inside a work buffer: Y plane, one spare row, U plane, one spare
// row, V plane; luma rows at the width, chroma rows at half of it.
struct View {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int w = 0, h = 0, ch = 0;  // ch: chroma rows
};
struct CView {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int w = 0, h = 0, ch = 0;
};

inline int ChromaRows(int h, int cs) { return cs == 1 ? h : h / 2; }

size_t LayoutBytes(int w, int h, int cs) {
  size_t luma = size_t(w) * h;
  size_t chroma = size_t(w / 2) * ChromaRows(h, cs);
  return luma + w + chroma + w + chroma;
}

// Lays a w x h picture into the buffer; false when it does not fit.
bool Layout(WorkBuf& b, int w, int h, int cs, View* out) {
  if (!b.mem || w <= 0 || h <= 0 || LayoutBytes(w, h, cs) > b.cap) return false;
  out->w = w;
  out->h = h;
  out->ch = ChromaRows(h, cs);
  out->y = b.mem;
  out->u = out->y + size_t(w) * h + w;
  out->v = out->u + size_t(w / 2) * out->ch + w;
  return true;
}

CView Const(const View& v) { return CView{v.y, v.u, v.v, v.w, v.h, v.ch}; }

void CopyRows(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, int dstStep, int srcStep) {
  for (int r = 0; r < rows; ++r)
    CallCopyBytes(dst + size_t(r) * dstStep, src + size_t(r) * srcStep, uint32_t(rowBytes));
}

void CopyPicture(const View& d, const CView& s) {
  CopyRows(d.y, s.y, s.w, s.h, d.w, s.w);
  CopyRows(d.u, s.u, s.w / 2, s.ch, d.w / 2, s.w / 2);
  CopyRows(d.v, s.v, s.w / 2, s.ch, d.w / 2, s.w / 2);
}

// Rows of one field (parity 0 = even rows) of a plane.
void CopyField(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, int parity) {
  int count = (rows - parity + 1) / 2;
  CopyRows(dst + size_t(parity) * rowBytes, src + size_t(parity) * rowBytes, rowBytes, count,
           2 * rowBytes, 2 * rowBytes);
}

struct Accum {
  int64_t in, out;
  // Adds one input step; both wrap together when the input side reaches
  // the wrap point.
  void Step(int64_t stepIn) {
    in += stepIn;
    if (in >= kWrap) {
      in -= kWrap;
      out -= kWrap;
    }
  }
};
// Starts so that the first step wraps and the first picture or field is taken.
Accum StartAccum(int64_t stepIn, int64_t stepOut) { return Accum{kWrap - stepIn, kWrap - stepOut}; }

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct Pair {
  int cur = 0, prev = 1;
};

// The lower field rebuilt from the upper one: output row i (of half) is the
// cubic value at upper-field position i + 1/2 of src (rows srcStep apart),
// written at dst + i * dstStep and, with ref, limited between the sample it
// replaces and ref + i * refStep.
void RebuildLowerField(uint8_t* dst, int dstStep, const uint8_t* src, int srcStep,
                       const uint8_t* ref, int refStep, int rowBytes, int half) {
  if (half <= 0 || rowBytes <= 0) return;
  if (dstStep == srcStep && (!ref || refStep == srcStep)) {
    if (ref)
      ScaleLinesCubicClamped(dst, src, rowBytes, srcStep, half, half, half / 2, ref, half);
    else
      ScaleLinesCubic(dst, src, rowBytes, srcStep, half, half, half / 2, half);
    return;
  }
  // Different steps: one row per pass, at the same source position.
  for (int i = 0; i < half; ++i) {
    const int phase = half / 2 + i * half;
    uint8_t* out = dst + size_t(i) * dstStep;
    if (ref)
      ScaleLinesCubicClamped(out, src, rowBytes, srcStep, half, half, phase,
                             ref + size_t(i) * refStep, 1);
    else
      ScaleLinesCubic(out, src, rowBytes, srcStep, half, half, phase, 1);
  }
}

}  // namespace

namespace field_rows {

void InterpolateOtherField(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, bool limited) {
  const int step = 2 * rowBytes;
  RebuildLowerField(dst + rowBytes, step, src, step, limited ? src + rowBytes : nullptr, step,
                    rowBytes, rows / 2);
}

void InterpolateOtherFieldFullHeight(uint8_t* field, const uint8_t* src, int rowBytes, int rows,
                                     bool limited) {
  const int step = 2 * rowBytes;
  RebuildLowerField(field, rowBytes, src, step, limited ? src + rowBytes : nullptr, step, rowBytes,
                    rows / 2);
}

void InterpolateOtherFieldInPlace(uint8_t* pic, const uint8_t* ref, int rowBytes, int rows) {
  const int step = 2 * rowBytes;
  RebuildLowerField(pic + rowBytes, step, pic, step, ref ? ref + rowBytes : nullptr, step,
                    rowBytes, rows / 2);
}

void InterpolateOtherFieldPairs(uint8_t* dst, const uint8_t* src, int rowBytes, int rows,
                                bool copyRows) {
  CopyPlaneRows(dst, src, rowBytes, rows, !copyRows);
  if (!copyRows) InterpolateOtherField(dst, src, rowBytes, rows, true);
}

void CopyPlaneRows(uint8_t* dst, const uint8_t* src, int rowBytes, int rows, bool fieldCopy) {
  if (rowBytes <= 0 || rows <= 0) return;
  if (fieldCopy)
    CopyField(dst, src, rowBytes, rows, 0);
  else
    CopyRows(dst, src, rowBytes, rows, rowBytes, rowBytes);
}

}  // namespace field_rows

struct Transcoder::Impl {
  WorkBuf history[2], w0, w1, frame, held, hold;
  std::function<int()> random;

  // Ntsc2PalConvert
  uint32_t nLast = 0;
  Accum nFrames = StartAccum(5000, 5994), nFrames720 = StartAccum(5000, 5994);
  Accum nField720 = StartAccum(2500, 2997), nFields = StartAccum(5000, 2997);
  bool nPrevTaken720 = true, nPrevFieldTaken = true;
  Pair nUp1080, nUp720;
  // Pal2NtscConvert
  uint32_t pLast = 0;
  Accum pFrames = StartAccum(5994, 5000), pFrames720 = StartAccum(5994, 5000);
  Accum pField720 = StartAccum(2997, 2500), pFields = StartAccum(5994, 2500);
  Pair pUp1080, pUp720;
  // Held odd field (shared by both field rules: one converter runs at a time).
  bool pending = false;
  // Fix1080iPair
  uint32_t fLast = 0, heldTime = 0;
  int heldWidth = 0;
  int holdToggle = 0;
  // SD to 1080 in PutFrame
  Pair sd1080, sd720;
  bool warnedWidth = false;
  // The four work pictures are filled before a converter first uses them
  // after the output's Init, not by the Init itself.
  bool fillPending = false;

  Impl() {
    history[0].Allocate(kHistoryBytes);
    history[1].Allocate(kHistoryBytes);
    w0.Allocate(kUpconvertBytes);
    w1.Allocate(kUpconvertBytes);
    frame.Allocate(kFrameBytes);
    held.Allocate(kFrameBytes);
    hold.Allocate(kHoldBytes);
    random = [] { return std::rand() & 0x7FFF; };
  }

  void ResetState() {
    nLast = pLast = fLast = heldTime = 0;
    nFrames = nFrames720 = StartAccum(5000, 5994);
    nField720 = StartAccum(2500, 2997);
    nFields = StartAccum(5000, 2997);
    nPrevTaken720 = nPrevFieldTaken = true;
    pFrames = pFrames720 = StartAccum(5994, 5000);
    pField720 = StartAccum(2997, 2500);
    pFields = StartAccum(5994, 2500);
    nUp1080 = nUp720 = pUp1080 = pUp720 = sd1080 = sd720 = Pair{};
    pending = false;
    heldWidth = 0;
    holdToggle = 0;
    warnedWidth = false;
  }

  bool Random50() { return (random() & 0x7FFF) < 16383; }

  void WarnWidth(int w, int h) {
    if (warnedWidth) return;
    warnedWidth = true;
    LogConsole("Transcoder: %dx%d picture does not fit the conversion buffers, queued as it is\n",
               w, h);
  }

  // ---- SD up-conversion -------------------------------------------------

  // Weaves the fields of the picture before N (Q), using the one before that
  // (P) as work space, into W0 (1080-line interlaced) or W0 and W1 (two
  // 720-line progressive pictures). False when the sizes do not fit.
  bool WeaveSd(CVideoOutputComponent& c, Pair& pair, const CView& n, int D, bool to720,
               View* out0, View* out1) {
    const int cs = c.colorSpace;
    const int w = n.w, h = n.h;
    View P, Q, W0, W1;
    if (!Layout(history[0], w, h, cs, &P) || !Layout(w0, w, D, cs, &W0) ||
        (to720 && !Layout(w1, w, D, cs, &W1)) || h < 4 || D < 4)
      return false;
    Layout(history[pair.prev], w, h, cs, &P);
    Layout(history[pair.cur], w, h, cs, &Q);
    if (c.firstPicture) {
      CopyPicture(P, n);
      CopyPicture(Q, n);
      c.firstPicture = 0;
    }
    const int half = h / 2;
    const int step = 2 * w;
    // a. Q's even rows into P's even rows; b. P's odd rows rebuilt from them
    // half a row down, limited by P's old odd row and Q's two rows.
    CopyField(P.y, Q.y, w, h, 0);
    ScaleLinesCubicClampedPair(P.y + w, P.y, w, step, half, half, half / 2, Q.y + w, Q.y, half);
    if (to720)
      ScaleLinesCubic(W0.y, P.y, w, w, D, h, 0);
    else
      ScaleLinesCubicStrided(W0.y, P.y, w, 2 * w, w, D / 2, h, 0);
    // c. Q's odd rows into P's odd rows; P's even rows from row 2 on rebuilt
    // from them half a row down, limited by P's even row, N's even row and
    // P's odd row.
    CopyField(P.y, Q.y, w, h, 1);
    ScaleLinesCubicClampedPair(P.y + 2 * w, P.y + w, w, step, half, half, half / 2, n.y + 2 * w,
                               P.y + w, half - 1);
    if (to720)
      ScaleLinesCubic(W1.y, P.y, w, w, D, h, 0);
    else
      ScaleLinesCubicStrided(W0.y + w, P.y, w, 2 * w, w, D / 2, h, h / 2);
    // Chroma from Q.
    const int cw = w / 2;
    const uint8_t* qc[2] = {Q.u, Q.v};
    uint8_t* w0c[2] = {W0.u, W0.v};
    uint8_t* w1c[2] = {W1.u, W1.v};
    for (int k = 0; k < 2; ++k) {
      if (cs == 1) {
        if (to720) {
          ScaleLinesCubicStrided(w0c[k], qc[k], cw, cw, 2 * cw, D, h / 2, 0);
          CallCopyBytes(w1c[k], qc[k] + cw, uint32_t(cw));
          ScaleLinesCubicStrided(w1c[k] + cw, qc[k] + cw, cw, cw, 2 * cw, D, h / 2, (h / 2) / 4,
                                 D - 1);
        } else {
          // Row pairs, so each field keeps its own chroma rows.
          ScaleLinesCubic(w0c[k], qc[k], 2 * cw, 2 * cw, D / 2, h / 2, 0);
        }
      } else {
        ScaleLinesCubic(w0c[k], qc[k], cw, cw, D / 2, h / 2, 0);
        if (to720) ScaleLinesCubic(w1c[k], qc[k], cw, cw, D / 2, h / 2, 0);
      }
    }
    // The pair turns over: the old current becomes the previous, and the new
    // picture goes into the freed one.
    std::swap(pair.cur, pair.prev);
    View fresh;
    Layout(history[pair.cur], w, h, cs, &fresh);
    CopyPicture(fresh, n);
    *out0 = W0;
    if (out1) *out1 = W1;
    return true;
  }

  // SD picture to one 1080-line frame (W0); false when it is queued unchanged.
  bool UpTo1080(CVideoOutputComponent& c, Pair& pair, const CView& n, View* out) {
    if (n.h <= 288 || n.h > 576) return false;
    if (!WeaveSd(c, pair, n, c.deviceHeight, false, out, nullptr)) {
      WarnWidth(n.w, n.h);
      return false;
    }
    return true;
  }

  // ---- Field rule -------------------------------------------------------

  // F's even rows from the odd field kept in H: the first row copied, the
  // rest interpolated half a row down, limited by F's row and p's even rows.
  void RebuildEvenFromHeld(const View& F, const View& H, const CView& p, int cs) {
    const int w = p.w, half = p.h / 2;
    CallCopyBytes(F.y, H.y + w, uint32_t(w));
    ScaleLinesCubicClamped(F.y + 2 * w, H.y + w, w, 2 * w, half, half, half / 2, p.y + 2 * w,
                           half - 1);
    if (cs == 1) {
      const int cw = w / 2;
      uint8_t* fc[2] = {F.u, F.v};
      uint8_t* hc[2] = {H.u, H.v};
      for (int k = 0; k < 2; ++k) {
        CallCopyBytes(fc[k], hc[k] + cw, uint32_t(cw));
        ScaleLinesCubic(fc[k] + 2 * cw, hc[k] + cw, cw, 2 * cw, half, half, half / 2, half - 1);
      }
    }
  }

  void CopyFieldAll(const View& F, const CView& p, int parity, int cs) {
    CopyField(F.y, p.y, p.w, p.h, parity);
    if (cs == 1) {
      CopyField(F.u, p.u, p.w / 2, p.ch, parity);
      CopyField(F.v, p.v, p.w / 2, p.ch, parity);
    }
  }

  // F's odd rows from p's even rows half a row down, limited by p's odd rows.
  void InterpolateOtherField(const View& F, const CView& p, int cs) {
    field_rows::InterpolateOtherField(F.y, p.y, p.w, p.h, true);
    if (cs == 1) {
      field_rows::InterpolateOtherField(F.u, p.u, p.w / 2, p.h, false);
      field_rows::InterpolateOtherField(F.v, p.v, p.w / 2, p.h, false);
    }
  }

  // Field i of p becomes output field k of F; F is queued after an odd k.
  void EmitField(CVideoOutputComponent& c, const View& F, const View& H, const CView& p, int i,
                 int64_t k, uint32_t t, int n, const uint32_t* words) {
    const int cs = c.colorSpace;
    const int parity = int(k & 1);
    if (parity == i) {
      CopyFieldAll(F, p, i, cs);
    } else if (i == 0) {
      InterpolateOtherField(F, p, cs);
    } else {
      // An odd field that must become an even one: the even rows stand in
      // until the next picture, when they are rebuilt from the kept field.
      CopyFieldAll(F, p, 0, cs);
      CopyField(H.y, p.y, p.w, p.h, 1);
      if (cs == 1) {
        CopyField(H.u, p.u, p.w / 2, p.ch, 1);
        CopyField(H.v, p.v, p.w / 2, p.ch, 1);
      }
      pending = true;
    }
    if (parity == 1) {
      if (cs == 1)
        c.PutFrameCore(F.y, F.u, F.v, p.w, p.h, t, n, words);
      else
        c.PutFrameCore(F.y, p.u, p.v, p.w, p.h, t, n, words);
    }
  }

  // Lays out F and H for p; false when p does not fit them.
  bool FieldBuffers(const CView& p, int cs, View* F, View* H) {
    if (p.h < 4) return false;
    return Layout(frame, p.w, p.h, cs, F) && Layout(held, p.w, p.h, cs, H);
  }

  void OddRowsIntoF(const View& F, const CView& p, int cs) { CopyFieldAll(F, p, 1, cs); }

  // One 720-line picture into field k of a 1080-line frame F (queued at odd k).
  void Field720To1080(CVideoOutputComponent& c, const View& F, const CView& p, int64_t k,
                      uint32_t t, int n, const uint32_t* words) {
    const int cs = c.colorSpace;
    const int w = p.w, D = F.h, parity = int(k & 1);
    const int phase = parity ? p.h / 2 : 0;
    ScaleLinesCubicStrided(F.y + parity * w, p.y, w, 2 * w, w, D / 2, p.h, phase);
    const int cw = w / 2;
    if (cs == 1) {
      ScaleLinesCubicStrided(F.u + parity * cw, p.u, cw, 2 * cw, cw, D / 2, p.h, phase);
      ScaleLinesCubicStrided(F.v + parity * cw, p.v, cw, 2 * cw, cw, D / 2, p.h, phase);
    } else if (parity) {
      ScaleLinesCubic(F.u, p.u, cw, cw, D / 2, p.ch, 0);
      ScaleLinesCubic(F.v, p.v, cw, cw, D / 2, p.ch, 0);
    }
    if (parity) c.PutFrameCore(F.y, F.u, F.v, w, D, t, n, words);
  }
};

Transcoder& Transcoder::Instance() {
  static Transcoder instance;
  return instance;
}

namespace {
// The process's one transcoder's state (Instance makes the only transcoder);
// never destroyed, as output threads may still use it while the process ends.
Transcoder::Impl& ProcessTranscoderState() {
  static Transcoder::Impl* state = new Transcoder::Impl;
  return *state;
}
}  // namespace

Transcoder::Transcoder() : impl_(&ProcessTranscoderState()) {}

void Transcoder::FillWorkPictures() { impl_->fillPending = true; }

Transcoder::Impl& Transcoder::Work() {
  Impl& m = *impl_;
  if (m.fillPending) {
    m.fillPending = false;
    for (WorkBuf* b : {&m.history[0], &m.history[1], &m.w0, &m.w1})
      if (b->mem) CallFillBytes(b->mem, 128, uint32_t(b->cap));
  }
  return m;
}

void Transcoder::SetRandomSource(std::function<int()> source) {
  impl_->random = source ? std::move(source) : [] { return std::rand() & 0x7FFF; };
}

void ResetTranscoderForTest() { ProcessTranscoderState().ResetState(); }

namespace {
// A gap of more than `threshold` ms (and at most 400) since the last picture
// is first filled by this picture, `step` ms earlier, as often as it takes.
template <class Again>
void RefillGap(uint32_t& last, uint32_t t, uint32_t threshold, uint32_t step, Again again) {
  uint32_t gap = t - last;
  if (gap <= 400 && gap > threshold) again(t - step);
  last = t;
}
}  // namespace

int Transcoder::Ntsc2PalConvert(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int width, int height, uint32_t t, int n,
                                const uint32_t* words) {
  Impl& m = Work();
  const int cs = c.colorSpace;
  const bool is720 = height == 720;
  RefillGap(m.nLast, t, is720 ? 24 : 49, is720 ? 16 : 33,
            [&](uint32_t earlier) { Ntsc2PalConvert(c, y, u, v, width, height, earlier, n, words); });
  CView p{y, u, v, width, height, ChromaRows(height, cs)};
  if (!y || !u || !v) return 0;

  // Frame rule: one picture in six is dropped.
  auto frames = [&](Accum& a, const CView& pic, uint32_t time) {
    a.Step(5000);
    if (a.in + 2500 >= a.out + 5994) {
      a.out += 5994;
      c.PutFrameCore(pic.y, pic.u, pic.v, pic.w, pic.h, time, n, words);
    }
  };

  if (c.deviceHeight == 720) {
    if (height == 720) {
      frames(m.nFrames720, p, t);
    } else if (height == 240) {
      frames(m.nFrames720, p, t);
      frames(m.nFrames720, p, t + 17);
    } else {
      View a, b;
      if (height > 288 && m.WeaveSd(c, m.nUp720, p, 720, true, &a, &b)) {
        frames(m.nFrames720, Const(a), t);
        frames(m.nFrames720, Const(b), t + 17);
      } else {
        if (height > 288) m.WarnWidth(width, height);
        frames(m.nFrames720, p, t);
        frames(m.nFrames720, p, t + 17);
      }
    }
    return 0;
  }
  if (height <= 240 || height == 540 || height == 544) {
    frames(m.nFrames, p, t);
    return 0;
  }
  if (height == 720 && c.deviceHeight == 1080) {
    View F;
    if (!Layout(m.frame, width, 1080, cs, &F)) {
      m.WarnWidth(width, height);
      frames(m.nFrames, p, t);
      return 0;
    }
    Accum& a = m.nField720;
    a.Step(2500);
    if (a.in + 1250 >= a.out + 2997 || !m.nPrevTaken720) {
      a.out += 2997;
      m.nPrevTaken720 = true;
      m.Field720To1080(c, F, p, FloorDiv(a.out, 2997), t, n, words);
    } else {
      m.nPrevTaken720 = false;
    }
    return 0;
  }

  View up;
  if (height != c.deviceHeight && m.UpTo1080(c, m.nUp1080, p, &up)) p = Const(up);
  View F, H;
  if (!m.FieldBuffers(p, cs, &F, &H)) {
    m.WarnWidth(p.w, p.h);
    frames(m.nFrames, p, t);
    return 0;
  }
  if (m.pending) {
    m.RebuildEvenFromHeld(F, H, p, cs);
    m.pending = false;
  }
  Accum& a = m.nFields;
  a.Step(5000);
  for (int i = 0; i < 2; ++i) {
    int64_t centre = a.in + i * 2500 + 1250;
    if (centre >= a.out + 2997 || !m.nPrevFieldTaken) {
      a.out += 2997;
      m.nPrevFieldTaken = true;
      m.EmitField(c, F, H, p, i, FloorDiv(a.out, 2997), t, n, words);
    } else {
      m.nPrevFieldTaken = false;
    }
  }
  if (FloorDiv(a.out + 2997, 2997) & 1) m.OddRowsIntoF(F, p, cs);
  return 0;
}

int Transcoder::Pal2NtscConvert(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v, int width, int height, uint32_t t, int n,
                                const uint32_t* words) {
  Impl& m = Work();
  const int cs = c.colorSpace;
  const bool is720 = height == 720;
  RefillGap(m.pLast, t, is720 ? 30 : 60, is720 ? 20 : 40,
            [&](uint32_t earlier) { Pal2NtscConvert(c, y, u, v, width, height, earlier, n, words); });
  CView p{y, u, v, width, height, ChromaRows(height, cs)};
  if (!y || !u || !v) return 0;

  // Frame rule: one picture in five is queued twice.
  auto frames = [&](Accum& a, const CView& pic, uint32_t time) {
    a.Step(5994);
    a.out += 5000;
    c.PutFrameCore(pic.y, pic.u, pic.v, pic.w, pic.h, time, n, words);
    if (a.out + 5000 <= a.in + 2997) {
      a.out += 5000;
      c.PutFrameCore(pic.y, pic.u, pic.v, pic.w, pic.h, time, n, words);
    }
  };

  if (c.deviceHeight == 720) {
    if (height == 720) {
      frames(m.pFrames720, p, t);
    } else if (height > 288) {
      View a, b;
      if (m.WeaveSd(c, m.pUp720, p, 720, true, &a, &b)) {
        frames(m.pFrames720, Const(a), t);
        frames(m.pFrames720, Const(b), t + 20);
      } else {
        m.WarnWidth(width, height);
        frames(m.pFrames720, p, t);
        frames(m.pFrames720, p, t + 20);
      }
    } else {
      frames(m.pFrames720, p, t);
      frames(m.pFrames720, p, t + 20);
    }
    return 0;
  }
  if (height < 289 || height == 540 || height == 544) {
    frames(m.pFrames, p, t);
    return 0;
  }
  if (height == 720 && c.deviceHeight == 1080) {
    View F;
    if (!Layout(m.frame, width, 1080, cs, &F)) {
      m.WarnWidth(width, height);
      frames(m.pFrames, p, t);
      return 0;
    }
    Accum& a = m.pField720;
    a.Step(2997);
    auto emit = [&] {
      a.out += 2500;
      m.Field720To1080(c, F, p, FloorDiv(a.out, 2500), t, n, words);
    };
    emit();
    if (a.out + 2500 <= a.in + 1498 || (a.out + 2500 == a.in + 1499 && m.Random50())) emit();
    return 0;
  }

  View up;
  if (height != c.deviceHeight && m.UpTo1080(c, m.pUp1080, p, &up)) p = Const(up);
  View F, H;
  if (!m.FieldBuffers(p, cs, &F, &H)) {
    m.WarnWidth(p.w, p.h);
    frames(m.pFrames, p, t);
    return 0;
  }
  if (m.pending) {
    m.RebuildEvenFromHeld(F, H, p, cs);
    m.pending = false;
  }
  Accum& a = m.pFields;
  a.Step(5994);
  for (int i = 0; i < 2; ++i) {
    const int64_t o = int64_t(i) * 2997;
    bool wasPending = m.pending;
    a.out += 2500;
    m.EmitField(c, F, H, p, i, FloorDiv(a.out, 2500), t, n, words);
    bool justHeld = !wasPending && m.pending;
    bool again = a.out + 2500 <= a.in + o + 1498 ||
                 (a.out + 2500 == a.in + o + 1499 && m.Random50());
    if (again && !(i == 1 && justHeld)) {
      a.out += 2500;
      m.EmitField(c, F, H, p, i, FloorDiv(a.out, 2500), t, n, words);
    }
  }
  if (FloorDiv(a.out + 2500, 2500) & 1) m.OddRowsIntoF(F, p, cs);
  return 0;
}

int Transcoder::Fix1080iPair(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, int width, int height, uint32_t t, int n,
                             const uint32_t* words) {
  Impl& m = Work();
  const uint32_t d = uint32_t(1000.0f / c.inputRate);
  RefillGap(m.fLast, t, d + d / 2, d,
            [&](uint32_t earlier) { Fix1080iPair(c, y, u, v, width, height, earlier, n, words); });
  if (!y || !u || !v) return 0;
  const int cs = c.colorSpace;
  const int ch = ChromaRows(height, cs);
  View held;
  if (!Layout(m.hold, width, height, cs, &held)) {
    m.WarnWidth(width, height);
    c.PutFrameCore(y, u, v, width, height, t, n, words);
    return 0;
  }
  auto hold = [&] {
    CopyPicture(held, CView{y, u, v, width, height, ch});
    m.heldTime = t;
    m.heldWidth = width;
  };
  const int was = m.holdToggle;
  m.holdToggle ^= 1;
  if (was == 0) {
    hold();
    return 0;
  }
  if (m.heldWidth != width) {
    // The held picture has another size: start a new pair with this one.
    hold();
    m.holdToggle = 1;
    return 0;
  }
  if (double(t - m.heldTime) > 1.5 * (1000.0 / double(c.inputRate))) {
    // Too far apart to be one frame's fields: the held picture goes out on
    // its own (woven with itself where pairs are woven) and this one waits
    // for its partner.
    c.PutFrameCore(held.y, held.u, held.v, width, height, m.heldTime, n, words);
    hold();
    m.holdToggle = 1;
    return 0;
  }
  c.PutFrameCore(y, u, v, width, height, t, n, words);
  return 0;
}

void Transcoder::WeaveHeldWith(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                               const uint8_t* v, int width, uint8_t* dy, uint8_t* du,
                               uint8_t* dv) {
  Impl& m = Work();
  View held;
  if (!Layout(m.hold, width, 720, c.colorSpace, &held)) return;
  Upconvert720To1080(dy, du, dv, c.deviceWidth, c.deviceHeight, held.y, held.u, held.v, y, u, v,
                     width, 720, c.colorSpace);
}

int Transcoder::UpconvertSdTo1080(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                                  const uint8_t* v, int width, int height, uint32_t t, int n,
                                  const uint32_t* words) {
  Impl& m = Work();
  CView p{y, u, v, width, height, ChromaRows(height, c.colorSpace)};
  View out;
  if (y && u && v && m.UpTo1080(c, m.sd1080, p, &out))
    c.PutFrameCore(out.y, out.u, out.v, out.w, out.h, t, n, words);
  else
    c.PutFrameCore(y, u, v, width, height, t, n, words);
  return 0;
}

int Transcoder::UpconvertSdTo720(CVideoOutputComponent& c, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v, int width, int height, uint32_t t, int n,
                                 const uint32_t* words) {
  Impl& m = Work();
  CView p{y, u, v, width, height, ChromaRows(height, c.colorSpace)};
  View a, b;
  if (height > 288 && y && u && v && m.WeaveSd(c, m.sd720, p, c.deviceHeight, true, &a, &b)) {
    c.PutFrameCore(a.y, a.u, a.v, a.w, a.h, t, n, words);
    c.PutFrameCore(b.y, b.u, b.v, b.w, b.h, t + 18, n, words);
    return 0;
  }
  if (height > 288) m.WarnWidth(width, height);
  c.PutFrameCore(y, u, v, width, height, t, n, words);
  c.PutFrameCore(y, u, v, width, height, t + 18, n, words);
  return 0;
}
