// The layout of a sliced picture: slices coded one under the other, each
// decoded on a slice thread of its own. The metadata's resolution rules lay
// the slices out for a stated size, the decoder plans the same layout for
// the next start, and composing puts each slice's rows where the layout
// says: all take it from here.
#pragma once

struct SliceHeights {
  int height;  // every slice but the last
  int last;    // the rows the others leave; not positive when they leave none
};

// `count` slices of a picture `rows` high: every slice but the last is an
// equal share of the rows rounded up to whole macroblock rows (16 lines),
// and the last takes what the others leave of `covered` rows (the picture's
// own height, or that height padded to whole macroblock rows when its
// pictures are coded at it).
constexpr SliceHeights EqualSlices(int rows, int count, int covered) {
  const int height = ((rows / count) + 15) & ~15;
  return {height, covered - (count - 1) * height};
}
