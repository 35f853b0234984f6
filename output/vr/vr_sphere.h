// The sphere the VR renderer maps the pictures on, seen from inside.
#pragma once

#include <cstdint>
#include <vector>

// Vertex lists of a sphere mesh: 8 floats (32 bytes) a vertex, the
// position (x, y, z) and texture coordinate (u, v) first, then 3 unused.
struct SphereMesh {
  static constexpr int kFloatsPerVertex = 8;
  std::vector<float> vertices;
  std::vector<uint16_t> indices;  // triangle list
  int VertexCount() const { return int(vertices.size()) / kFloatsPerVertex; }
};

// The inner rings i = 1 .. stacks - 1 (polar angle p = i pi / stacks), each
// of slices + 1 vertices (azimuth a = j 2 pi / slices, the last one on the
// first), at radius x (sin p cos a, cos p, sin p sin a) with texture
// coordinate (a / 2 pi, p / pi). No vertex sits at a pole: a fan from the
// first vertex of the top ring and one from the last vertex of the bottom
// ring close the sphere with nearly flat discs. The last triangle of the top
// fan takes a vertex from the second ring; the first two triangles of the
// bottom fan take two and one vertices from the ring above the last.
// Empty for fewer than 3 stacks or slices or more than 65,536 vertices.
SphereMesh BuildSphereMesh(float radius, int stacks, int slices);
