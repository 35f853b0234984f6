/*
 * Implements drawing into a bitmap through a clip rectangle, in the owner's coordinates. Each
 * operation first cuts its area down to the clip, returns if nothing is left, and subtracts the
 * origin only when it addresses target rows. Text goes through a process-wide raster of function
 * pointers, which is looked up afresh on each call.
 */
#include "platform/ui/dc.h"

#include <atomic>
#include <mutex>

namespace ui {

namespace {
std::mutex rasterMutex;
TextRaster installedRaster;

TextRaster CurrentRaster() {
  std::lock_guard<std::mutex> g(rasterMutex);
  // Returns a copy, so the lock is released before the raster's functions run.
  return installedRaster;
}
}  // namespace

void InstallTextRaster(const TextRaster& raster) {
  std::lock_guard<std::mutex> g(rasterMutex);
  installedRaster = raster;
}

// The clip always lies within the target's area: an origin of (10, 5) and a 100 x 50 target give
// at most (10, 5) to (110, 55). The drawing loops rely on this and check no bounds themselves. A
// null target leaves the clip empty, so its rows are never reached.
Dc::Dc(Bitmap* target, Point origin, const Rect* clip) : target_(target), origin_(origin) {
  const Rect whole = Rect::FromSize(origin.x, origin.y, target ? target->Width() : 0, target ? target->Height() : 0);
  clip_ = clip ? clip->Intersect(whole) : whole;
}

// The part of (x, y, w, h) (owner coordinates) that may be drawn.
Rect Dc::VisibleTarget(int x, int y, int w, int h) const { return Rect::FromSize(x, y, w, h).Intersect(clip_); }

void Dc::FillSolidRect(const Rect& r, Colour colour) {
  const Rect v = r.Intersect(clip_);
  if (v.IsEmpty()) return;
  drawn_ = true;
  for (int y = v.top; y < v.bottom; ++y) {
    Colour* row = target_->Row(y - origin_.y);
    std::fill(row + (v.left - origin_.x), row + (v.right - origin_.x), colour);
  }
}

void Dc::BitBlt(int x, int y, int w, int h, const Bitmap& src, int sx, int sy) {
  // Only the part that lies inside the source is copied.
  const Rect inSource = Rect::FromSize(x - sx, y - sy, src.Width(), src.Height());
  // With x = 10 and sx = 4, source column 0 falls at owner x = 6, so column 4 lands on 10.
  const Rect v = VisibleTarget(x, y, w, h).Intersect(inSource);
  if (v.IsEmpty()) return;
  drawn_ = true;
  for (int ty = v.top; ty < v.bottom; ++ty) {
    const Colour* from = src.Row(ty - y + sy) + (v.left - x + sx);
    std::copy(from, from + v.Width(), target_->Row(ty - origin_.y) + (v.left - origin_.x));
  }
}

void Dc::DrawKeyed(int x, int y, int w, int h, const Bitmap& src, int sx, int sy, Colour key) {
  const Rect inSource = Rect::FromSize(x - sx, y - sy, src.Width(), src.Height());
  const Rect v = VisibleTarget(x, y, w, h).Intersect(inSource);
  if (v.IsEmpty()) return;
  // Set even if every visible pixel turns out to have the key colour.
  drawn_ = true;
  key &= 0xFFFFFF;
  for (int ty = v.top; ty < v.bottom; ++ty) {
    const Colour* from = src.Row(ty - y + sy) + (v.left - x + sx);
    Colour* to = target_->Row(ty - origin_.y) + (v.left - origin_.x);
    for (int i = 0; i < v.Width(); ++i)
      if ((from[i] & 0xFFFFFF) != key) to[i] = from[i];
  }
}

Size Dc::GetTextExtent(const std::string& text) const {
  const TextRaster r = CurrentRaster();
  if (r.measure) return r.measure(font_, text);
  // No display: about the size of the desktop's sans-serif face.
  return Size{int(text.size()) * (font_.height * 7 + 6) / 12, font_.height + 3};
}

void Dc::TextOut(int x, int y, const std::string& text) {
  const TextRaster r = CurrentRaster();
  if (!r.measure || !r.render || text.empty()) return;
  const Size s = r.measure(font_, text);
  const Rect v = VisibleTarget(x, y, s.cx, s.cy);
  if (v.IsEmpty()) return;
  std::vector<uint8_t> coverage;
  // A short coverage buffer is refused, as the loop below indexes it by the full cell.
  if (!r.render(font_, text, s.cx, s.cy, &coverage) || coverage.size() < size_t(s.cx) * size_t(s.cy)) return;
  drawn_ = true;
  const int tr = RedOf(textColour_), tg = GreenOf(textColour_), tb = BlueOf(textColour_);
  for (int ty = v.top; ty < v.bottom; ++ty) {
    const uint8_t* cov = coverage.data() + size_t(ty - y) * size_t(s.cx) + size_t(v.left - x);
    Colour* to = target_->Row(ty - origin_.y) + (v.left - origin_.x);
    for (int i = 0; i < v.Width(); ++i) {
      const int a = cov[i];
      if (a == 0) continue;
      const Colour b = to[i];
      // Adding 127 rounds to nearest: black on white at coverage 128 gives (255 * 127 + 127) / 255
      // = 127.
      to[i] = Rgb((tr * a + RedOf(b) * (255 - a) + 127) / 255, (tg * a + GreenOf(b) * (255 - a) + 127) / 255,
                  (tb * a + BlueOf(b) * (255 - a) + 127) / 255);
    }
  }
}

void Dc::DrawText(const std::string& text, const Rect& r, unsigned format) {
  const Size s = GetTextExtent(text);
  int x = r.left;
  // Text wider than the rectangle starts left of it, so both ends are cut: widths 100 and 140 give
  // an offset of -20.
  if ((format & 3) == kTextCentre) x = r.left + (r.Width() - s.cx) / 2;
  if ((format & 3) == kTextRight) x = r.right - s.cx;
  const int y = (format & kTextVCentre) ? r.top + (r.Height() - s.cy) / 2 : r.top;
  const Rect outer = clip_;
  clip_ = clip_.Intersect(r);
  TextOut(x, y, text);
  clip_ = outer;
}

}  // namespace ui
