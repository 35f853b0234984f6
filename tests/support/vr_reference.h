// A CPU rendering of what the VR renderer draws, for comparison with what
// the GPU drew: a test picture, the video texture it becomes in the mono
// layout, bilinear sampling with wrap addressing, the YUV-to-RGB matrix of
// the pixel shader, and a ray cast from the viewer through a pixel onto the
// triangles of the sphere mesh (so the texture coordinate comes from the same
// flat triangles the GPU interpolates across, perspective-correct).
//
// The ray is built from the head's yaw and pitch and the field of view
// directly (not from the renderer's matrices): a view turned by the head,
// the sphere turned a quarter turn so that the picture's middle lies ahead.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/vr/vr_sphere.h"
#include "platform/vr/vr_types.h"

namespace vrref {

constexpr double kPi = 3.14159265358979323846;

// A 4:2:0 test picture: a horizontal luma ramp with a bright grid every 64
// pixels (two wide), U rising downwards and V to the right, so a misplaced
// sample shows in all three.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
};

inline Picture MakePicture(int w, int h) {
  Picture p;
  p.w = w;
  p.h = h;
  p.y.resize(size_t(w) * h);
  p.u.resize(size_t(w / 2) * (h / 2));
  p.v.resize(p.u.size());
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool grid = (c % 64) < 2 || (r % 64) < 2;
      p.y[size_t(r) * w + c] = uint8_t(grid ? 235 : 30 + c * 150 / w);
    }
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      p.u[size_t(r) * (w / 2) + c] = uint8_t(40 + r * 176 / (h / 2));
      p.v[size_t(r) * (w / 2) + c] = uint8_t(40 + c * 176 / (w / 2));
    }
  return p;
}

// The mono texture of a 4:2:0 picture: w x 1.5 h bytes, the Y rows, then
// each chroma row with U in the left half and V in the right half.
inline std::vector<uint8_t> MonoTexture(const Picture& p) {
  std::vector<uint8_t> t(size_t(p.w) * (3 * p.h / 2));
  std::copy(p.y.begin(), p.y.end(), t.begin());
  for (int r = 0; r < p.h / 2; ++r) {
    uint8_t* row = t.data() + size_t(p.h + r) * p.w;
    std::copy_n(p.u.data() + size_t(r) * (p.w / 2), p.w / 2, row);
    std::copy_n(p.v.data() + size_t(r) * (p.w / 2), p.w / 2, row + p.w / 2);
  }
  return t;
}

// Bilinear sample (0..1) of a single-channel texture, wrap addressing,
// texel centres at (i + 0.5) / size.
inline double Sample(const std::vector<uint8_t>& tex, int tw, int th, double s, double t, int channels = 1,
                     int channel = 0) {
  const double x = s * tw - 0.5, y = t * th - 0.5;
  const double fx = std::floor(x), fy = std::floor(y);
  const double ax = x - fx, ay = y - fy;
  auto at = [&](long cx, long cy) {
    cx = ((cx % tw) + tw) % tw;
    cy = ((cy % th) + th) % th;
    return tex[(size_t(cy) * size_t(tw) + size_t(cx)) * size_t(channels) + size_t(channel)] / 255.0;
  };
  const long x0 = long(fx), y0 = long(fy);
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) + ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline int ToByte(double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); }

// The pixel shader's matrix applied to (y, u, v, 1).
inline Rgb YuvToRgb(double y, double u, double v) {
  return Rgb{ToByte(y + 1.402 * v - 0.701), ToByte(y - 0.344 * u - 0.714 * v + 0.529), ToByte(y + 1.772 * u - 0.886)};
}

// The shaders' sampling of the three planes at texture coordinate (s, t).
inline Rgb ShadeYuv(const std::vector<uint8_t>& tex, int tw, int th, double s, double t) {
  return YuvToRgb(Sample(tex, tw, th, s, t * 2 / 3), Sample(tex, tw, th, s / 2, (t + 2) / 3),
                  Sample(tex, tw, th, s / 2 + 0.5, (t + 2) / 3));
}

struct V3 {
  double x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Ray casts onto the sphere mesh.
class SphereCaster {
 public:
  SphereCaster(int stacks, int slices) : stacks_(stacks), slices_(slices), mesh_(BuildSphereMesh(1.0f, stacks, slices)) {}

  // Texture coordinate where the ray from the centre along d meets the mesh.
  bool Cast(V3 d, double* u, double* v) const {
    const double len = std::sqrt(Dot(d, d));
    d = {d.x / len, d.y / len, d.z / len};
    const double p = std::acos(std::clamp(d.y, -1.0, 1.0));
    double a = std::atan2(d.z, d.x);
    if (a < 0) a += 2 * kPi;
    const int band = int(std::floor(p * stacks_ / kPi)) - 1;  // between ring band and band + 1
    const int column = int(std::floor(a * slices_ / (2 * kPi)));
    double best = 1e30;
    bool hit = false;
    auto test = [&](int tri) {
      const uint16_t* idx = &mesh_.indices[size_t(tri) * 3];
      V3 q[3];
      double tu[3], tv[3];
      for (int k = 0; k < 3; ++k) {
        const float* vert = &mesh_.vertices[size_t(idx[k]) * SphereMesh::kFloatsPerVertex];
        q[k] = {vert[0], vert[1], vert[2]};
        tu[k] = vert[3];
        tv[k] = vert[4];
      }
      // Moller-Trumbore from the origin.
      const V3 e1 = Sub(q[1], q[0]), e2 = Sub(q[2], q[0]);
      const V3 pv = Cross(d, e2);
      const double det = Dot(e1, pv);
      if (std::fabs(det) < 1e-12) return;
      const V3 tv0 = Sub(V3{0, 0, 0}, q[0]);
      const double b1 = Dot(tv0, pv) / det;
      const V3 qv = Cross(tv0, e1);
      const double b2 = Dot(d, qv) / det;
      const double t = Dot(e2, qv) / det;
      const double eps = 1e-9;
      if (b1 < -eps || b2 < -eps || b1 + b2 > 1 + eps || t <= 0 || t >= best) return;
      best = t;
      hit = true;
      *u = (1 - b1 - b2) * tu[0] + b1 * tu[1] + b2 * tu[2];
      *v = (1 - b1 - b2) * tv[0] + b1 * tv[1] + b2 * tv[2];
    };
    const int topFan = slices_, middle = (stacks_ - 2) * slices_ * 2;
    if (band <= 0)
      for (int i = 0; i < topFan; ++i) test(i);
    if (band >= stacks_ - 3)
      for (int i = 0; i < slices_; ++i) test(topFan + middle + i);
    for (int k = band - 1; k <= band + 1; ++k) {
      if (k < 0 || k > stacks_ - 3) continue;
      for (int j = column - 1; j <= column + 1; ++j) {
        const int jj = ((j % slices_) + slices_) % slices_;
        test(topFan + (k * slices_ + jj) * 2);
        test(topFan + (k * slices_ + jj) * 2 + 1);
      }
    }
    return hit;
  }

 private:
  int stacks_, slices_;
  SphereMesh mesh_;
};

// The direction, in the sphere's own coordinates, through the centre of
// pixel (px, py) (row 0 at the top) of a w x h view with field of view `fov`
// from a head turned by yaw (to the left) and pitch (upwards), in degrees.
inline V3 ViewRay(int px, int py, int w, int h, const platform::vr::Fov& fov, double yawDeg, double pitchDeg) {
  const double fx = (px + 0.5) / w, fy = (py + 0.5) / h;
  V3 d{-fov.left + fx * (fov.left + fov.right), fov.up - fy * (fov.up + fov.down), -1.0};
  const double p = pitchDeg * kPi / 180, yw = yawDeg * kPi / 180;
  // Pitch about x, then yaw about y (the head's turn applied to the view).
  d = {d.x, d.y * std::cos(p) - d.z * std::sin(p), d.y * std::sin(p) + d.z * std::cos(p)};
  d = {d.x * std::cos(yw) + d.z * std::sin(yw), d.y, -d.x * std::sin(yw) + d.z * std::cos(yw)};
  // The sphere is turned a quarter turn clockwise seen from above (its
  // point m lies at (-m.z, m.y, m.x)): undo it.
  return {d.z, d.y, -d.x};
}

// Writes R,G,B(,A) pixels as a binary PPM file (for looking at them).
inline bool WritePpm(const std::string& path, const uint8_t* pixels, int w, int h, int channels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) std::fwrite(pixels + i * size_t(channels), 1, 3, f);
  return std::fclose(f) == 0;
}

}  // namespace vrref
