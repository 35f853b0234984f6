// The overlapped motion compensation's blend weights, raster order: the
// block's own prediction (centre), the prediction of the block above or
// below (vertical) and of the block to the left or right (horizontal); at
// each position the three sum to 8. One copy for the plain blends and every
// processor-specific form.
#pragma once

#include <cstdint>

inline constexpr uint8_t kOverlapCentre8[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                                5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                                                6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
inline constexpr uint8_t kOverlapVertical8[64] = {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,
                                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                  1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
inline constexpr uint8_t kOverlapHorizontal8[64] = {2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,
                                                    2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1,
                                                    1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};
inline constexpr uint8_t kOverlapCentre4[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
inline constexpr uint8_t kOverlapVertical4[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
inline constexpr uint8_t kOverlapHorizontal4[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};
