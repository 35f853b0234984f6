// Frame layouts of the sliced-picture fuzz target, shared with the program
// that writes its seeds: the first input byte picks one. They are small:
// every input decodes whole pictures.
#pragma once

#include <vector>

struct ComposeLayout {
  int width, height, slices, colorSpace;  // colorSpace 0 = 4:2:0, 1 = 4:2:2
};

inline constexpr ComposeLayout kComposeLayouts[] = {
    {64, 64, 2, 0}, {64, 64, 4, 0}, {64, 128, 8, 0}, {64, 64, 2, 1}, {64, 64, 4, 1},
    {1280, 64, 8, 0},  // two views of four slices side by side
};
inline constexpr int kComposeLayoutCount = int(sizeof kComposeLayouts / sizeof kComposeLayouts[0]);

// The slice heights the decoder plans for a layout (all of the layouts above
// are multiples of 16): h is (H / S + 15) rounded down to 16 (from 2H / 8
// for two views); 4-slice chains end with 720 - 3h at 720 lines.
inline std::vector<int> ComposeSliceHeights(const ComposeLayout& l) {
  const bool views = l.slices == 8 && l.height != 2160 && (l.width == 1280 || l.width == 1920);
  const int h = (((views ? 2 * l.height : l.height) / l.slices) + 15) & ~15;
  const int chainLast = l.height == 720 ? 720 - 3 * h : h;
  if (l.slices == 2) return {h, l.height - h};
  if (l.slices == 4) return {h, h, h, chainLast};
  if (views) return {h, h, h, chainLast, h, h, h, chainLast};
  return {h, h, h, h, h, h, h, l.height - 7 * h};
}
