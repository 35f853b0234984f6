// Plain types shared by the VR renderer and the graphics and head-mounted
// display layers beneath it: vectors, quaternions, 4 x 4 matrices, fields of
// view and poses, with the few operations the renderer needs.
//
// Matrices are row-major (m[row * 4 + column]) and act on column vectors:
// clip = proj * modelview * (x, y, z, 1). Coordinates are right-handed with
// y up; a viewer at rest looks along -z.
#pragma once

#include <cmath>
#include <cstdint>

namespace platform::vr {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
};

struct Matrix4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float& at(int row, int col) { return m[row * 4 + col]; }
  float at(int row, int col) const { return m[row * 4 + col]; }
};

// Tangents of the half-angles of a field of view (all positive for a view
// that contains its axis).
struct Fov {
  float up = 1, down = 1, left = 1, right = 1;
};

struct Pose {
  Quat orientation;
  Vec3 position;
};

struct Size2 {
  int w = 0, h = 0;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

inline Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
      r.at(i, j) = s;
    }
  return r;
}

// (x, y, z, w) -> matrix * (x, y, z, w).
inline void Transform(const Matrix4& a, const float in[4], float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = a.at(i, 0) * in[0] + a.at(i, 1) * in[1] + a.at(i, 2) * in[2] + a.at(i, 3) * in[3];
}

inline Matrix4 Transposed(const Matrix4& a) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.at(i, j) = a.at(j, i);
  return r;
}

// The rotation a unit quaternion stands for.
inline Matrix4 RotationFromQuat(const Quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix4 r;
  r.at(0, 0) = 1 - 2 * (y * y + z * z);
  r.at(0, 1) = 2 * (x * y - z * w);
  r.at(0, 2) = 2 * (x * z + y * w);
  r.at(1, 0) = 2 * (x * y + z * w);
  r.at(1, 1) = 1 - 2 * (x * x + z * z);
  r.at(1, 2) = 2 * (y * z - x * w);
  r.at(2, 0) = 2 * (x * z - y * w);
  r.at(2, 1) = 2 * (y * z + x * w);
  r.at(2, 2) = 1 - 2 * (x * x + y * y);
  return r;
}

// Rotation by `radians` about the y axis (counter-clockwise seen from +y).
inline Matrix4 RotationY(float radians) {
  Matrix4 r;
  const float c = std::cos(radians), s = std::sin(radians);
  r.at(0, 0) = c;
  r.at(0, 2) = s;
  r.at(2, 0) = -s;
  r.at(2, 2) = c;
  return r;
}

inline Quat QuatMultiply(const Quat& a, const Quat& b) {
  return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quat QuatAxisAngle(float ax, float ay, float az, float radians) {
  const float s = std::sin(radians / 2);
  return Quat{ax * s, ay * s, az * s, std::cos(radians / 2)};
}

// A head turned by yaw (about y, positive to the left), then pitched (about
// x, positive upwards), then rolled (about z), in degrees.
inline Quat QuatFromYawPitchRoll(float yawDeg, float pitchDeg, float rollDeg) {
  constexpr float kRad = 3.14159265358979f / 180.0f;
  return QuatMultiply(QuatMultiply(QuatAxisAngle(0, 1, 0, yawDeg * kRad), QuatAxisAngle(1, 0, 0, pitchDeg * kRad)),
                      QuatAxisAngle(0, 0, 1, rollDeg * kRad));
}

}  // namespace platform::vr
