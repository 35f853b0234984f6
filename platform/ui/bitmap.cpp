/*
 * Cuts pieces out of pixel bitmaps, turns a colour key into a region, and keeps a table of bitmaps
 * by id. Registering stores just a maker; the first load runs it, and later loads share its
 * result. One mutex guards the table.
 */
#include "platform/ui/bitmap.h"

#include <map>
#include <mutex>

namespace ui {

Bitmap::Bitmap(int width, int height, Colour fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_), fill) {}

Bitmap Bitmap::Crop(int x, int y, int w, int h) const {
  // The result stays w by h; pixels outside the source keep 0.
  Bitmap out(w, h);
  for (int row = 0; row < out.height_; ++row) {
    const int sy = y + row;
    if (sy < 0 || sy >= height_) continue;
    for (int col = 0; col < out.width_; ++col) {
      const int sx = x + col;
      if (sx >= 0 && sx < width_) out.Set(col, row, At(sx, sy));
    }
  }
  return out;
}

Region Bitmap::KeyRegion(Colour key, bool includeKey) const {
  Region region;
  // Runs of the row above, still growing downwards while the rows repeat.
  std::vector<Rect> open;
  for (int y = 0; y < height_; ++y) {
    std::vector<Rect> runs;
    const Colour* row = Row(y);
    for (int x = 0; x < width_;) {
      // The top byte is ignored in the match.
      if (((row[x] & 0xFFFFFF) == (key & 0xFFFFFF)) != includeKey) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width_ && (((row[end] & 0xFFFFFF) == (key & 0xFFFFFF)) == includeKey)) ++end;
      runs.push_back(Rect{x, y, end, y + 1});
      x = end;
    }
    // Columns 2 to 5 on rows 0, 1 and 2 give one rectangle (2, 0, 5, 3); a differing row, even an
    // empty one, closes it.
    bool same = runs.size() == open.size();
    for (size_t i = 0; same && i < runs.size(); ++i)
      same = runs[i].left == open[i].left && runs[i].right == open[i].right;
    if (same) {
      for (Rect& r : open) r.bottom = y + 1;
    } else {
      for (const Rect& r : open) region.Add(r);
      open = std::move(runs);
    }
  }
  // Runs reaching the bottom row are still open here.
  for (const Rect& r : open) region.Add(r);
  return region;
}

namespace {
struct Resource {
  BitmapMaker make;
  std::shared_ptr<const Bitmap> made;
};
std::mutex resourceMutex;
std::map<int, Resource>& Resources() {
  // Never destroyed, so it outlasts static destructors.
  static auto* r = new std::map<int, Resource>;
  return *r;
}
}  // namespace

void RegisterBitmapResource(int id, BitmapMaker make) {
  std::lock_guard<std::mutex> g(resourceMutex);
  // Registering an id again drops its cached bitmap; pointers already handed out keep the old
  // pixels.
  Resources()[id] = Resource{std::move(make), nullptr};
}

std::shared_ptr<const Bitmap> LoadBitmapResource(int id) {
  std::lock_guard<std::mutex> g(resourceMutex);
  auto it = Resources().find(id);
  if (it == Resources().end()) return nullptr;
  // The maker runs under the lock, so it must not load or register resources itself.
  if (!it->second.made && it->second.make) it->second.made = std::make_shared<const Bitmap>(it->second.make());
  return it->second.made;
}

}  // namespace ui
