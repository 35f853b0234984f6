// The sphere mesh: how many vertices, triangles and indices, where they lie,
// and which triangles of the closing fans take vertices from a ring other
// than their own.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "output/vr/vr_sphere.h"

namespace {

TEST(VrSphere, CountsAndRanges) {
  struct Case {
    int stacks, slices;
  };
  for (Case c : {Case{50, 50}, Case{3, 3}, Case{4, 7}, Case{20, 64}}) {
    const SphereMesh m = BuildSphereMesh(1.0f, c.stacks, c.slices);
    const int rings = c.stacks - 1, perRing = c.slices + 1;
    EXPECT_EQ(m.VertexCount(), rings * perRing) << c.stacks << "x" << c.slices;
    EXPECT_EQ(m.vertices.size() * sizeof(float), size_t(m.VertexCount()) * 32);  // 32 bytes a vertex
    const int triangles = 2 * c.slices + 2 * c.slices * (c.stacks - 2);
    EXPECT_EQ(m.indices.size(), size_t(3 * triangles)) << c.stacks << "x" << c.slices;
    for (uint16_t i : m.indices) ASSERT_LT(int(i), m.VertexCount());
    for (int k = 0; k < m.VertexCount(); ++k) {
      const float* v = &m.vertices[size_t(k) * SphereMesh::kFloatsPerVertex];
      EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-5);
      EXPECT_GE(v[3], 0.0f);
      EXPECT_LE(v[3], 1.0f);
      EXPECT_GT(v[4], 0.0f);  // no vertex at a pole
      EXPECT_LT(v[4], 1.0f);
    }
  }
  // The 50 x 50 sphere of the renderer: 2,499 vertices, 4,900 triangles.
  const SphereMesh m = BuildSphereMesh(1.0f, 50, 50);
  EXPECT_EQ(m.VertexCount(), 2499);
  EXPECT_EQ(m.indices.size(), size_t(14700));
  // The radius scales the positions only.
  const SphereMesh big = BuildSphereMesh(2.5f, 50, 50);
  EXPECT_NEAR(big.vertices[0], 2.5f * m.vertices[0], 1e-5);
  EXPECT_EQ(big.vertices[3], m.vertices[3]);
}

TEST(VrSphere, RingsAndTextureCoordinates) {
  const int stacks = 4, slices = 8;
  const SphereMesh m = BuildSphereMesh(1.0f, stacks, slices);
  const double pi = 3.14159265358979323846;
  for (int ring = 0; ring < stacks - 1; ++ring)
    for (int j = 0; j <= slices; ++j) {
      const float* v = &m.vertices[size_t(ring * (slices + 1) + j) * SphereMesh::kFloatsPerVertex];
      const double p = (ring + 1) * pi / stacks, a = j * 2 * pi / slices;
      EXPECT_NEAR(v[0], std::sin(p) * std::cos(a), 1e-6);
      EXPECT_NEAR(v[1], std::cos(p), 1e-6);
      EXPECT_NEAR(v[2], std::sin(p) * std::sin(a), 1e-6);
      EXPECT_NEAR(v[3], double(j) / slices, 1e-6);
      EXPECT_NEAR(v[4], double(ring + 1) / stacks, 1e-6);
    }
}

TEST(VrSphere, TheFansBorrowVerticesOfNeighbouringRings) {
  const int stacks = 50, slices = 50, P = slices + 1;
  const SphereMesh m = BuildSphereMesh(1.0f, stacks, slices);
  auto ringOf = [&](int vertex) { return vertex / P; };
  // Top fan: the first `slices` triangles, all from vertex 0. Only the last
  // one reaches into the second ring, for vertex P (its first vertex).
  std::set<int> borrowedTop;
  for (int t = 0; t < slices; ++t) {
    EXPECT_EQ(m.indices[size_t(3 * t)], 0);
    for (int k = 1; k < 3; ++k)
      if (ringOf(m.indices[size_t(3 * t + k)]) != 0) borrowedTop.insert(t);
  }
  EXPECT_EQ(borrowedTop, std::set<int>{slices - 1});
  EXPECT_EQ(m.indices[size_t(3 * (slices - 1) + 1)], P);
  // Bottom fan: the last `slices` triangles, all from the last vertex I.
  // The first takes two vertices from the ring above the last one, the
  // second one (that ring's last vertex).
  const int I = m.VertexCount() - 1, last = ringOf(I);
  const size_t first = m.indices.size() / 3 - size_t(slices);
  std::set<int> borrowedBottom;
  for (int t = 0; t < slices; ++t) {
    const size_t at = 3 * (first + size_t(t));
    EXPECT_EQ(m.indices[at], I);
    for (int k = 1; k < 3; ++k)
      if (ringOf(m.indices[at + size_t(k)]) != last) borrowedBottom.insert(t);
  }
  EXPECT_EQ(borrowedBottom, (std::set<int>{0, 1}));
  EXPECT_EQ(m.indices[3 * first + 1], I - P - 1);
  EXPECT_EQ(m.indices[3 * first + 2], I - P);
  EXPECT_EQ(m.indices[3 * first + 4], I - P);
  EXPECT_EQ(ringOf(I - P - 1), last - 1);
  EXPECT_EQ(ringOf(I - P), last - 1);
}

TEST(VrSphere, RefusesMeshesItCannotIndex) {
  EXPECT_TRUE(BuildSphereMesh(1.0f, 2, 50).indices.empty());
  EXPECT_TRUE(BuildSphereMesh(1.0f, 50, 2).indices.empty());
  // 257 rings of 256 vertices need more than 16-bit indices.
  EXPECT_TRUE(BuildSphereMesh(1.0f, 258, 255).indices.empty());
  EXPECT_FALSE(BuildSphereMesh(1.0f, 257, 255).indices.empty());  // exactly 65,536 vertices
}

}  // namespace
