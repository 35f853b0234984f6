// What the auxiliary noise filters and the denoiser achieve on a picture:
// the luma PSNR against the clean picture before and after each filter, on a
// noisy copy of it. Run by hand through scripts/filters-psnr.sh, which makes
// the pictures with ffmpeg and measures ffmpeg's own hqdn3d beside them.
//
//   filters_psnr CLEAN.yuv NOISY.yuv WIDTH HEIGHT LABEL
//       every filter on NOISY (4:2:0, first picture), one line each
//   filters_psnr --compare CLEAN.yuv FILTERED.yuv WIDTH HEIGHT LABEL NAME
//       one line for a picture filtered elsewhere (by NAME)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_pool.h"
#include "filters/denoise_dct.h"
#include "filters/dering.h"
#include "filters/install.h"
#include "filters/local_stats.h"
#include "filters/noise_filter.h"
#include "filters/transform_smoothers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One 4:2:0 picture in three separate planes without row padding: luma at width x height, each
// chroma plane at half of both, with odd sizes rounded down.
struct Picture {
  int width = 0, height = 0;
  Bytes y, u, v;
};

// Reads the planes in file order Y, U, V and stops after the first picture, so a longer file is
// accepted and its remaining pictures are ignored. A file too short for one whole picture gives
// false and may leave the planes partly filled.
bool Read(const char* path, int width, int height, Picture* p) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  p->width = width;
  p->height = height;
  p->y.resize(size_t(width) * height);
  p->u.resize(size_t(width / 2) * (height / 2));
  p->v.resize(p->u.size());
  const bool ok = std::fread(p->y.data(), 1, p->y.size(), f) == p->y.size() &&
                  std::fread(p->u.data(), 1, p->u.size(), f) == p->u.size() &&
                  std::fread(p->v.data(), 1, p->v.size(), f) == p->v.size();
  std::fclose(f);
  return ok;
}

// Works from the summed squared error over all samples. If every sample is off by 10, the mean
// square is 100 and the result is 10 * log10(65025 / 100), about 28.13 dB. Identical planes would
// divide by zero, so they report 99. The loop runs over the size of a, so b must be at least as
// long.
double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}
// Mean squared difference with no mean subtracted, so a constant brightness offset between the
// planes counts as noise too.
double Variance(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se / double(a.size());
}

// A bordered-block filter over every 8x8 block of a plane; each block's
// border comes from the unfiltered plane (its edges repeated).
void OverBlocks(Bytes& plane, int width, int height, const std::function<void(uint8_t*)>& filter) {
  // The filter's results go into plane while every block is cut from this copy. Without it, a
  // block's border would hold already filtered pixels from the neighbours above and to the left.
  // Only whole 8x8 blocks are visited: at width 20 the blocks start at 0 and 8, and columns 16 to
  // 19 stay unfiltered.
  const Bytes source = plane;
  for (int by = 0; by + 8 <= height; by += 8)
    for (int bx = 0; bx + 8 <= width; bx += 8) {
      uint8_t block[100];
      for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
          // The block's picture area sits at rows and columns 1 to 8 of the 10x10 array, hence the
          // -1. For the block at 0,0, r = 0 gives row -1, which is clamped to 0 and repeats the
          // first row.
          const int y = std::min(std::max(by + r - 1, 0), height - 1), x = std::min(std::max(bx + c - 1, 0), width - 1);
          block[10 * r + c] = source[size_t(y) * width + x];
        }
      filter(block);
      // Only the inner 8x8 goes back, starting at index 11 for r = 0. Whatever the filter did to
      // the border is dropped.
      for (int r = 0; r < 8; ++r) std::memcpy(&plane[size_t(by + r) * width + bx], block + 10 * (r + 1) + 1, 8);
    }
}

// Codec context whose pool lives in a 64 MiB arena owned here. The arena is declared first, so it
// exists before the constructor sets up the pool and is released after the context is destroyed.
struct Owner {
  std::unique_ptr<uint8_t[]> arena{new uint8_t[size_t(64) << 20]};
  CodecContext context{};
  Owner() { context.pool = CodecPoolInit(arena.get(), size_t(64) << 20); }
};

}  // namespace

int main(int argc, char** argv) {
  const bool compare = argc > 1 && std::strcmp(argv[1], "--compare") == 0;
  const int base = compare ? 2 : 1;
  // Both forms share five arguments from base on, and --compare adds NAME. That makes argc 6 for
  // the plain form and 8 for the compare form.
  if (argc != base + 5 + (compare ? 1 : 0)) {
    std::fprintf(stderr,
                 "usage: filters_psnr CLEAN.yuv NOISY.yuv WIDTH HEIGHT LABEL\n"
                 "       filters_psnr --compare CLEAN.yuv FILTERED.yuv WIDTH HEIGHT LABEL NAME\n");
    return 2;
  }
  const int width = std::atoi(argv[base + 2]), height = std::atoi(argv[base + 3]);
  const char* label = argv[base + 4];
  Picture clean, noisy;
  // The size test comes first, so zero or negative sizes, including the 0 that atoi gives for text
  // that is no number, never reach the resize calls in Read.
  if (width < 16 || height < 16 || !Read(argv[base], width, height, &clean) ||
      !Read(argv[base + 1], width, height, &noisy)) {
    std::fprintf(stderr, "filters_psnr: cannot read %s and %s as %dx%d 4:2:0 pictures\n", argv[base], argv[base + 1],
                 width, height);
    return 1;
  }
  const double before = Psnr(clean.y, noisy.y);
  if (compare) {
    // The empty string fills the "before" column, so this PSNR lines up under the "after" column
    // of the lines printed for the filters below.
    std::printf("%-24s %-34s %6s %6.2f\n", label, argv[base + 5], "", before);
    return 0;
  }
  filters::InstallAuxFilters();
  Owner owner;
  // Rounded to the nearest integer and kept at 1 or more: 99.7 becomes 100, while 0.3 would round
  // to 0 and is raised to 1.
  const int noiseVariance = std::max(1, int(Variance(clean.y, noisy.y) + 0.5));

  // A labelled filter setting. The list is built first and applied later, so the lambdas copy
  // their loop values, which are gone by then.
  struct Run {
    std::string name;
    std::function<void(Picture&)> apply;
  };
  std::vector<Run> runs;
  for (auto [luma, chroma] : {std::pair{25, 10}, std::pair{75, 25}, std::pair{200, 75}})
    runs.push_back({"FilterPictureNoise " + std::to_string(luma) + "/" + std::to_string(chroma), [=](Picture& p) {
                      // The tables are shared between calls, so they are set up inside the run.
                      // Doing it while building the list would leave all three runs with the last
                      // pair, 200/75.
                      filters::InitPlaneNoiseTables(luma, chroma);
                      filters::FilterPictureNoise(p.y.data(), p.u.data(), p.v.data(), p.width, p.height);
                    }});
  runs.push_back({"FilterNoisePyramid", [](Picture& p) {
                    filters::InitPyramidNoiseTables();
                    // Scratch plane of half the width and height for the filter call; it is
                    // dropped afterwards, since only p.y is scored.
                    Bytes half(size_t(p.width / 2) * (p.height / 2));
                    filters::FilterNoisePyramid(p.y.data(), half.data(), p.width, p.height);
                  }});
  for (int strength : {0, 128, 255})
    runs.push_back({"FilterMacroblockNoise 200, " + std::to_string(strength), [=](Picture& p) {
                      filters::InitMacroblockNoiseTables(200, 75);
                      OverBlocks(p.y, p.width, p.height, [&](uint8_t* b) {
                        filters::SmoothBlockWeighted(b, filters::MacroblockNoiseTables.luma,
                                                     filters::MacroblockNoiseTables.lumaCount, strength);
                      });
                    }});
  runs.push_back({"FilterMacroblockNoiseAlt 200", [](Picture& p) {
                    filters::InitMacroblockNoiseTablesAlt(200, 75);
                    OverBlocks(p.y, p.width, p.height, [](uint8_t* b) {
                      filters::DeringBlockWeighted(b, filters::MacroblockNoiseTablesAlt.luma,
                                                   filters::MacroblockNoiseTablesAlt.lumaCount, 0);
                    });
                  }});
  runs.push_back({"DeringBlock", [](Picture& p) {
                    OverBlocks(p.y, p.width, p.height, [](uint8_t* b) { filters::DeringBlock(b, 0, 0); });
                  }});
  for (int strength : {4, 16, 64})
    runs.push_back({"SmoothPlaneTransform " + std::to_string(strength), [&owner, strength](Picture& p) {
                      // The calls taking the context expect height before width, the reverse of
                      // the other plane filters here. Both are ints, so a swap would compile
                      // unnoticed.
                      filters::SmoothPlaneTransform(&owner.context, p.y.data(), p.height, p.width, strength);
                    }});
  for (auto [strength, adaptive] : {std::pair{16, 1}, std::pair{64, 1}, std::pair{256, 1}, std::pair{400, 0}, std::pair{2000, 0}}) {
    const std::string suffix = std::to_string(strength) + (adaptive ? " adaptive" : "");
    runs.push_back({"SmoothPlaneHadamard " + suffix, [&owner, strength, adaptive](Picture& p) {
                      filters::SmoothPlaneHadamard(&owner.context, p.y.data(), p.height, p.width, strength, adaptive);
                    }});
    runs.push_back({"SmoothPlaneHadamardOverlap " + suffix, [&owner, strength, adaptive](Picture& p) {
                      filters::SmoothPlaneHadamardOverlap(&owner.context, p.y.data(), p.height, p.width, strength,
                                                          adaptive);
                    }});
  }
  for (int strength : {20, 60, 150, 454})
    runs.push_back({"DenoisePlaneDct " + std::to_string(strength), [&owner, strength](Picture& p) {
                      // If the tables cannot be built or the denoiser returns false, p.y stays as
                      // it was and the line shows a gain of +0.00.
                      if (!filters::BuildPerceptualTables(&owner.context, p.height, p.width)) return;
                      Bytes out(p.y.size());
                      if (filters::DenoisePlaneDct(p.y.data(), out.data(), p.height, p.width, strength, 1)) p.y = out;
                      filters::FreeDenoiseBuffers(&owner.context);
                    }});
  for (int factor : {1, 2})
    runs.push_back({"LeeFilterBlock a=" + std::to_string(factor) + "x noise variance", [=](Picture& p) {
                      // Steps through positions 4, 12, 20 and so on in both directions, keeping at
                      // least 4 samples beyond each one inside the plane. At height 1080 the last
                      // row position is 1068. There is no unfiltered copy here as in OverBlocks;
                      // the filter gets the plane itself.
                      for (int by = 4; by + 4 <= p.height - 1; by += 8)
                        for (int bx = 4; bx + 4 <= p.width - 1; bx += 8)
                          filters::LeeFilterBlock(p.y.data() + size_t(by) * p.width + bx, p.width,
                                                  factor * noiseVariance);
                    }});
  for (int a : {20, 40})
    runs.push_back({"MedianFilterPlane " + std::to_string(a),
                    [=](Picture& p) { filters::MedianFilterPlane(p.y.data(), p.width, p.height, a); }});
  for (int a : {8, 16})
    runs.push_back({"ClampedSmoothBordered " + std::to_string(a), [=](Picture& p) {
                      OverBlocks(p.y, p.width, p.height, [&](uint8_t* b) { filters::ClampedSmoothBordered(b, a); });
                    }});
  runs.push_back({"SmoothBordered", [](Picture& p) {
                    OverBlocks(p.y, p.width, p.height, [](uint8_t* b) {
                      // This filter takes separate input and output blocks. Starting out as a copy
                      // keeps the input value wherever the filter writes nothing, and the result
                      // returns to b because OverBlocks reads it from there.
                      uint8_t out[100];
                      std::memcpy(out, b, 100);
                      filters::SmoothBordered(b, out);
                      std::memcpy(b, out, 100);
                    });
                  }});

  for (const Run& run : runs) {
    // Each run starts from a fresh copy of the noisy picture, so no filter sees another one's
    // output and "before" holds for every line.
    Picture p = noisy;
    run.apply(p);
    const double after = Psnr(clean.y, p.y);
    std::printf("%-24s %-34s %6.2f %6.2f %+6.2f\n", label, run.name.c_str(), before, after, after - before);
  }
  return 0;
}
