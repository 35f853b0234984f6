// GLSL text of the VR renderer's two shader pairs (files of platform/vr
// only). The constant blocks hold row-major matrices that act on column
// vectors; the callers' clip depth runs from 0 to w and is moved to
// OpenGL's -w to w here.
#pragma once

namespace platform::vr::shaders {

constexpr const char* kConstantBlocks = R"(#version 330 core
layout(std140, row_major) uniform perApplication { mat4 proj; };
layout(std140, row_major) uniform perFrame { mat4 modelview; mat4 texmat; };
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texcoord;
vec4 ClipPosition() {
  vec4 p = (proj * modelview) * vec4(position, 1.0);
  return vec4(p.x, p.y, 2.0 * p.z - p.w, p.w);
}
vec4 Coord() { return texmat * vec4(texcoord, 0.0, 1.0); }
)";

// Y in the top two thirds of the texture; U (left half) and V (right half)
// side by side in the bottom third.
constexpr const char* kYuvVertex = R"(
out vec2 coordY;
out vec2 coordU;
out vec2 coordV;
void main() {
  gl_Position = ClipPosition();
  vec4 coord = Coord();
  coordY = vec2(coord.x, coord.y * 2.0 / 3.0);
  coordU = vec2(coord.x / 2.0, (coord.y + 2.0) / 3.0);
  coordV = vec2(coord.x / 2.0 + 0.5, (coord.y + 2.0) / 3.0);
}
)";

// Full-range BT.601 with the chroma offset of one half folded into the last
// column; alpha 0.
constexpr const char* kYuvPixel = R"(#version 330 core
uniform sampler2D picture;
in vec2 coordY;
in vec2 coordU;
in vec2 coordV;
out vec4 colour;
void main() {
  vec4 yuv1 = vec4(texture(picture, coordY).r, texture(picture, coordU).r, texture(picture, coordV).r, 1.0);
  colour = vec4(dot(vec4(1.0, 0.0, 1.402, -0.701), yuv1),
                dot(vec4(1.0, -0.344, -0.714, 0.529), yuv1),
                dot(vec4(1.0, 1.772, 0.0, -0.886), yuv1),
                dot(vec4(0.0, 0.0, 0.0, 0.0), yuv1));
}
)";

constexpr const char* kRgbVertex = R"(
out vec2 coord0;
void main() {
  gl_Position = ClipPosition();
  coord0 = Coord().xy;
}
)";

constexpr const char* kRgbPixel = R"(#version 330 core
uniform sampler2D picture;
in vec2 coord0;
out vec4 colour;
void main() { colour = texture(picture, coord0); }
)";

}  // namespace platform::vr::shaders
