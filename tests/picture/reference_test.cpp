// Our conversions against FFmpeg's: the v210 decoder of libavcodec reads what
// our v210 writers produce, and libswscale's BT.601 studio-range conversion
// agrees with our YUV-to-RGB kernels within two steps.
#ifdef QV_HAVE_FFMPEG

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <vector>

#include "picture/conversions.h"
#include "test_support.h"

namespace {

// Decodes one v210 picture of w x h at FFmpeg's default row pitch.
struct V210Decoded {
  std::vector<uint16_t> y, u, v;  // 10-bit samples, w and w/2 per row
};

// Appends the samples to out, so the caller passes an empty one. Returns false when the decoder is
// absent or a step fails.
bool DecodeV210(const std::vector<uint8_t>& data, int w, int h, V210Decoded* out) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Raw v210 data has no header, so the size must be set before the codec is opened.
  ctx->width = w;
  ctx->height = h;
  // Frame threading may hold a picture back until more packets arrive; with one thread the single
  // packet yields its frame at once.
  ctx->thread_count = 1;
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0;
  // libavcodec may read past the end of a packet and requires zeroed padding there. The packet
  // size set below leaves the padding out.
  std::vector<uint8_t> padded(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(padded.data(), data.data(), data.size());
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The packet only borrows these bytes: they stay owned by the vector, and av_packet_free does
  // not release them.
  pkt->data = padded.data();
  pkt->size = int(data.size());
  ok = ok && avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0;
  // The row reads below treat the planes as 16-bit samples, which is valid only for this format.
  ok = ok && frame->format == AV_PIX_FMT_YUV422P10LE;
  if (ok) {
    const int cw = (w + 1) / 2;
    for (int r = 0; r < h; ++r) {
      auto row = [&](int plane) {
        // linesize counts bytes and may include padding, so the offset is applied before the cast
        // and rows are copied one at a time.
        return reinterpret_cast<const uint16_t*>(frame->data[plane] + size_t(r) * frame->linesize[plane]);
      };
      out->y.insert(out->y.end(), row(0), row(0) + w);
      out->u.insert(out->u.end(), row(1), row(1) + cw);
      out->v.insert(out->v.end(), row(2), row(2) + cw);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return ok;
}

}  // namespace

TEST(ReferenceV210, LibavcodecReadsOurV210Rows) {
  struct Case {
    int slot, width, rows, centred;
  };
  for (Case c : {Case{kSlotYUV422ToV210, 48, 4, 0}, {kSlotYUV422ToV210, 1280, 4, 0},
                 {kSlotYUV420ToV210, 24, 6, 0}, {kSlotYUV422ToV210Alt, 36, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " width " << c.width);
    const bool is420 = c.slot == kSlotYUV420ToV210;
    Planes p(c.width, c.rows, is420 ? c.rows / 2 : c.rows);
    p.Randomise(c.width + c.slot);
    // Rows are padded to 128 bytes per 48 pixels: width 1280 gives 27 * 128 = 3456 bytes, more
    // than the 3424 its groups fill.
    const int pitch = ((c.width + 47) / 48) * 128;  // the decoder's default pitch
    Buf out(size_t(pitch) * c.rows, 0);
    // This kernel takes an extra argument for the low bits, so it cannot go through the common
    // call below.
    if (c.slot == kSlotYUV422ToV210Alt) {
      ConversionAt<kSlotYUV422ToV210Alt>()(p.y.get(), p.u.get(), p.v.get(), out.get(), c.width,
                                                c.rows, c.width, c.rows, pitch, c.centred);
    } else {
      PlanarToPackedAt(c.slot)(p.y.get(), p.u.get(), p.v.get(), out.get(), c.width,
                                               c.rows, c.width, c.rows, pitch);
    }
    V210Decoded d;
    ASSERT_TRUE(DecodeV210(out.Bytes(), c.width, c.rows, &d));
    // The centred form adds 2 to luma and 1 to chroma: a sample of 200 decodes as 802 or 801,
    // against 800 in the plain form.
    const int lumaLow = c.centred ? 2 : 0, chromaLow = c.centred ? 1 : 0;
    for (int r = 0; r < c.rows; ++r) {
      const int cr = is420 ? r / 2 : r;
      for (int x = 0; x < c.width; ++x) {
        ASSERT_EQ(d.y[size_t(r) * c.width + x], 4 * p.Y(r, x) + lumaLow) << r << "," << x;
      }
      for (int x = 0; x < c.width / 2; ++x) {
        ASSERT_EQ(d.u[size_t(r) * (c.width / 2) + x], 4 * p.U(cr, x) + chromaLow) << r << "," << x;
        ASSERT_EQ(d.v[size_t(r) * (c.width / 2) + x], 4 * p.V(cr, x) + chromaLow) << r << "," << x;
      }
    }
  }
}

namespace {

// libswscale's BT.601 studio-range conversion of a 4:4:4 picture whose chroma
// repeats each of our chroma samples over the pixels it covers.
std::vector<uint8_t> SwscaleRgb24(const Planes& p, int w, int h, bool is420) {
  std::vector<uint8_t> y(size_t(w) * h), u(y.size()), v(y.size()), rgb(y.size() * 3);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(r) * w + x;
      y[i] = p.Y(r, x);
      // Halving x repeats each chroma sample over two pixels, and halving r over two rows for
      // 4:2:0, so swscale has no chroma to interpolate.
      u[i] = p.U(is420 ? r / 2 : r, x / 2);
      v[i] = p.V(is420 ? r / 2 : r, x / 2);
    }
  }
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV444P, w, h, AV_PIX_FMT_RGB24,
                                   SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
  // The zeros after the coefficient tables select studio range; then come brightness 0 and
  // contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(ctx, coeffs, 0, coeffs, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[3] = {y.data(), u.data(), v.data()};
  const int srcStride[3] = {w, w, w};
  uint8_t* dst[1] = {rgb.data()};
  const int dstStride[1] = {3 * w};
  sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(ctx);
  return rgb;
}

}  // namespace

TEST(ReferenceRgb, PlanarToRgbMatchesSwscaleWithinTwoSteps) {
  struct Case {
    int slot, bpp;
    bool is420, bottomUp, bgr;
  };
  const Case cases[] = {{kSlotYUV420ToRGB24, 3, true, false, false}, {kSlotYUV420ToDib24, 3, true, true, true},
                        {kSlotYUV422ToDib24, 3, false, true, true},  {kSlotYUV420ToXRGB, 4, true, false, false},
                        {kSlotYUV422ToXRGB, 4, false, false, false}};
  // A width of 34 leaves two pixels over after groups of 4, 8, 16 or 32, so row ends are compared
  // too.
  const int w = 34, h = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot);
    Planes p(w, h, c.is420 ? h / 2 : h);
    // Studio-range samples: libswscale's tables are not meant for codes
    // outside them (a Y of 255 with U of 255 can wrap there).
    FillRandom(p.y, c.slot * 7, 16, 235);
    FillRandom(p.u, c.slot * 7 + 1, 16, 240);
    FillRandom(p.v, c.slot * 7 + 2, 16, 240);
    const std::vector<uint8_t> want = SwscaleRgb24(p, w, h, c.is420);
    Buf out(size_t(c.bpp) * w * h);
    PlanarToPackedAt(c.slot)(p.y.get(), p.u.get(), p.v.get(), out.get(), w, h, w, h,
                                             c.bpp * w);
    int worst = 0;
    for (int r = 0; r < h; ++r) {
      // Bottom-up pictures store the last row first: with ten rows, source row 0 is found in
      // output row 9.
      const int outRow = c.bottomUp ? h - 1 - r : r;
      for (int x = 0; x < w; ++x) {
        // Four-byte pixels keep their unused byte first, so the colour starts one byte in.
        const uint8_t* got = out.get() + (size_t(outRow) * w + x) * c.bpp + (c.bpp == 4 ? 1 : 0);
        const uint8_t* ref = want.data() + (size_t(r) * w + x) * 3;
        for (int k = 0; k < 3; ++k) {
          // The reference is in R, G, B order; for B, G, R output, red (k = 0) is read from offset
          // 2.
          const int ours = got[c.bgr ? 2 - k : k];
          worst = std::max(worst, std::abs(ours - int(ref[k])));
        }
      }
    }
    // The largest difference over all pixels and channels is checked once per slot, so a failure
    // reports the worst error.
    EXPECT_LE(worst, 2);
  }
}

#endif  // QV_HAVE_FFMPEG
