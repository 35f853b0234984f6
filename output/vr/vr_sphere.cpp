/*
 * Turns a radius and two subdivision counts into one vertex list, ring by ring from top to bottom,
 * and an index list that joins neighbouring rings with two triangles per cell and closes both ends
 * with fans.
 */
#include "output/vr/vr_sphere.h"

#include <cmath>

SphereMesh BuildSphereMesh(float radius, int stacks, int slices) {
  SphereMesh mesh;
  // Indices are 16-bit: at most 65,536 vertices.
  if (stacks < 3 || slices < 3 || int64_t(stacks - 1) * (slices + 1) > 65536) return mesh;
  const double pi = 3.14159265358979323846;
  for (int i = 1; i <= stacks - 1; ++i) {
    const double p = i * pi / stacks;
    for (int j = 0; j <= slices; ++j) {
      const double a = j * 2 * pi / slices;
      const float v[SphereMesh::kFloatsPerVertex] = {float(radius * std::sin(p) * std::cos(a)),
                                                     float(radius * std::cos(p)),
                                                     float(radius * std::sin(p) * std::sin(a)),
                                                     float(a / (2 * pi)),
                                                     float(p / pi),
                                                     0, 0, 0};
      mesh.vertices.insert(mesh.vertices.end(), v, v + SphereMesh::kFloatsPerVertex);
    }
  }
  // Vertices in one ring, so ring i starts at index (i - 1) * P. With 4 stacks and 4 slices P is
  // 5, the rings start at 0, 5 and 10, and the mesh has 15 vertices and 72 indices.
  const int P = slices + 1;
  auto tri = [&mesh](int a, int b, int c) {
    mesh.indices.push_back(uint16_t(a));
    mesh.indices.push_back(uint16_t(b));
    mesh.indices.push_back(uint16_t(c));
  };
  for (int j = 1; j <= slices; ++j) tri(0, j + 1, j);
  for (int k = 0; k <= stacks - 3; ++k)
    for (int j = 0; j < slices; ++j) {
      tri(k * P + j, k * P + j + 1, (k + 1) * P + j);
      tri((k + 1) * P + j, k * P + j + 1, (k + 1) * P + j + 1);
    }
  const int I = mesh.VertexCount() - 1;
  for (int j = 0; j < slices; ++j) tri(I, I - P - 1 + j, I - P + j);
  return mesh;
}
