// Arithmetic decoding speed in bins per second (cycles per bin: the
// ClockRate benchmark's GHz over the bins/s of the same run).
//   bench_codec --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "foundation/cpu_info.h"
#include "codec/partitions.h"
#include "tools/picture_writer/picture_writer.h"

namespace {

// Bins with a given share of ones over a few hundred models, as texture
// partitions spread their decisions.
struct BinStream {
  std::vector<int> models;
  std::vector<uint8_t> code;
  BinStream(int percentOnes, int count) {
    std::mt19937 rng(1);
    qvw::BinEncoder encoder;
    for (int k = 0; k < count; ++k) {
      const int model = int(rng() % 300);
      models.push_back(model);
      encoder.Encode(model, int(rng() % 100) < percentOnes);
    }
    encoder.Finish(&code);
  }
};

// The decisions of a stream, one at a time on the decoder's own state
// (DecodeBin, as the block flags are read), or as a run with the state held
// in registers the way the block loops decide (BinRunOf), plain and with the
// shifts of the AVX2 level's forms. Arguments: the share of ones in percent,
// the form (0 DecodeBin, 1 plain run, 2 AVX2-level run).
template <bool kShiftx>
int DecideAll(BinDecoder* decoder, const std::vector<int>& models) {
  BinRunOf<kShiftx> run(decoder);
  int sink = 0;
  for (int model : models) sink += run(model);
  return sink;
}
__attribute__((target("bmi2,lzcnt"))) int DecideAllShiftx(BinDecoder* decoder, const std::vector<int>& models) {
  return DecideAll<true>(decoder, models);
}

void BinDecoding(benchmark::State& state) {
  const BinStream stream(int(state.range(0)), 1 << 16);
  const int form = int(state.range(1));
  if (form == 2 && !(ProcessorFeatures() & kCpuAvx2)) {  // the AVX2 level brings BMI2 and LZCNT
    state.SkipWithError("no BMI2 / LZCNT");
    return;
  }
  BinDecoder* decoder = new BinDecoder;
  int sink = 0;
  for (auto _ : state) {
    PartitionReader reader;
    reader.data = stream.code.data();
    reader.size = stream.code.size();
    InitBinDecoder(decoder, &reader);
    if (form == 0) {
      for (int model : stream.models) sink += DecodeBin(decoder, model);
    } else {
      sink += form == 1 ? DecideAll<false>(decoder, stream.models) : DecideAllShiftx(decoder, stream.models);
    }
  }
  benchmark::DoNotOptimize(sink);
  delete decoder;
  state.counters["bins/s"] =
      benchmark::Counter(double(stream.models.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["code bytes"] = double(stream.code.size());
}
BENCHMARK(BinDecoding)->ArgsProduct({{5, 25, 50}, {0, 1, 2}});

// The clock the core runs at, to read the rates above in cycles: a chain of
// dependent register additions, one cycle each (an addition of a constant
// may be folded away by the renamer of newer cores; one of a register is not).
void ClockRate(benchmark::State& state) {
  uint64_t v = 0;
  uint64_t step = 1;
  benchmark::DoNotOptimize(step);
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) {
#if defined(__x86_64__)
      asm volatile(
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
          "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0"
          : "+r"(v)
          : "r"(step));
#else
      benchmark::DoNotOptimize(v += 10 * step);
#endif
    }
  }
  benchmark::DoNotOptimize(v);
  state.counters["GHz"] = benchmark::Counter(1e-9 * 10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ClockRate);

void CodedPartitionDecoding(benchmark::State& state) {
  std::mt19937 rng(2);
  std::vector<uint8_t> data(60000);
  const int spread = int(state.range(0));
  for (auto& b : data) b = uint8_t(rng() % uint32_t(spread));
  std::vector<uint8_t> partition;
  qvw::AppendCodedPartition(partition, data.data(), data.size());
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        DecodeCodedPartition(partition.data(), partition.data() + partition.size(), out.data(), nullptr, 0));
  }
  state.counters["bins/s"] =
      benchmark::Counter(8.0 * double(data.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["code bytes"] = double(partition.size());
}
BENCHMARK(CodedPartitionDecoding)->Arg(4)->Arg(256);

}  // namespace

// Intra picture decoding, one thread, in ns per pixel: ours (with the
// kernels this processor gets) and, as the anchor, FFmpeg's H.264 decoder on
// the same picture coded by libx264 as an intra picture of about the same
// size (when libavcodec has that encoder).
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef QV_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#endif

#include "codec/codec_context.h"
#include "codec/decode_picture.h"
#include "tools/picture_writer/intra_writer.h"

namespace {

qvw::PlanarImage BenchImage(int w, int h) {
  qvw::PlanarImage img;
  img.Allocate(w, h, 0);
  uint32_t noise = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      double v = 30 + 180.0 * x / w + 25 * std::sin(y * 0.05) + double((noise >> 16) % 9);
      if ((x / 64 + y / 48) % 5 == 0) v = 235;
      img.y[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v > 255 ? 255 : v);
    }
  for (size_t i = 0; i < img.u.size(); ++i) {
    img.u[i] = uint8_t(128 + 50 * std::sin(double(i % size_t(img.ChromaWidth())) * 0.02));
    img.v[i] = uint8_t(100 + (i / size_t(img.ChromaWidth())) % 60);
  }
  return img;
}

void IntraDecoding(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), q = int(state.range(2));
  qvw::IntraOptions o;
  o.quantIndex = q;
  const std::vector<uint8_t> picture = qvw::EncodeIntraPicture(BenchImage(w, h), o, nullptr);
  const size_t size = EstimateDecoderMemory(w, h, 0);
  void* arena = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  CodecContext* c = CreateDecoderContext(CodecPoolInitZeroed(arena, size), 0);
  OpenDecoder(c, w, h);
  for (auto _ : state) {
    if (DecodePictureBounded(c, picture.data(), picture.size(), nullptr, nullptr, nullptr, w, h) == 0)
      state.SkipWithError("picture not decoded");
  }
  const double gigapixels = double(w) * double(h) * double(state.iterations()) / 1e9;
  state.counters["ns/pixel"] =
      benchmark::Counter(gigapixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = double(picture.size());
  munmap(arena, size);
}
BENCHMARK(IntraDecoding)
    ->Args({720, 576, 3})
    ->Args({1280, 720, 3})
    ->Args({1920, 1088, 3})
    ->Unit(benchmark::kMillisecond);

#ifdef QV_HAVE_FFMPEG
// One intra H.264 picture of the image by libx264 at quantiser qp; empty when
// the encoder is missing or fails.
std::vector<uint8_t> EncodeH264Intra(const qvw::PlanarImage& img, int w, int h, int qp) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->gop_size = 1;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "qp", std::to_string(qp).c_str(), 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < h; ++y) std::memcpy(frame->data[0] + y * frame->linesize[0], &img.y[size_t(y * w)], size_t(w));
    for (int y = 0; y < h / 2; ++y) {
      std::memcpy(frame->data[1] + y * frame->linesize[1], &img.u[size_t(y * w / 2)], size_t(w / 2));
      std::memcpy(frame->data[2] + y * frame->linesize[2], &img.v[size_t(y * w / 2)], size_t(w / 2));
    }
    frame->pts = 0;
    avcodec_send_frame(ctx, frame);
    avcodec_send_frame(ctx, nullptr);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.insert(out.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

void IntraDecodingH264(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), q = int(state.range(2));
  const qvw::PlanarImage img = BenchImage(w, h);
  qvw::IntraOptions o;
  o.quantIndex = q;
  const size_t ours = qvw::EncodeIntraPicture(img, o, nullptr).size();
  // The quantiser whose picture comes nearest our picture's size.
  std::vector<uint8_t> picture;
  for (int qp = 20; qp <= 51; ++qp) {
    std::vector<uint8_t> p = EncodeH264Intra(img, w, h, qp);
    if (p.empty()) break;
    const bool nearer = picture.empty() || std::llabs(int64_t(p.size()) - int64_t(ours)) <
                                               std::llabs(int64_t(picture.size()) - int64_t(ours));
    if (nearer) picture = std::move(p);
    else break;
  }
  if (picture.empty()) {
    state.SkipWithError("libavcodec has no libx264 encoder");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    pkt->data = picture.data();
    pkt->size = int(picture.size());
    if (avcodec_send_packet(ctx, pkt) != 0 || avcodec_receive_frame(ctx, frame) != 0) {
      state.SkipWithError("the H.264 picture was not decoded");
      break;
    }
  }
  const double gigapixels = double(w) * double(h) * double(state.iterations()) / 1e9;
  state.counters["ns/pixel"] =
      benchmark::Counter(gigapixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = double(picture.size());
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(IntraDecodingH264)
    ->Args({720, 576, 3})
    ->Args({1280, 720, 3})
    ->Args({1920, 1088, 3})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
