// Standby pictures and test patterns: the choice of file, the picture a BMP
// gives, and bitmaps that are refused.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "decoder/decoder_core.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "decoder/standby.h"
#include "foundation/test_hooks.h"
#include "picture/bitmap_file.h"
#include "platform/zero_pages.h"
#include "display_support.h"

namespace {

using display_test::Bt601;
using display_test::Rgb;
using display_test::SolidBmp;
using display_test::WriteFile;

// The port installed in SetUp reads this flag at each call, so a test can change the stream's kind
// between two loads without installing the port again.
bool g_audioOnly = false;

// Each test runs in a temporary folder, so the bitmaps it writes there decide which picture is
// loaded. SetUp puts the shared decoder state at a 720 x 480 NTSC picture in the 4:2:2 layout, and
// tests change size, layout or standard before they load, as the load reads them.
class Standby : public display_test::TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    savedTransport_ = TransportPortInUse;
    // A value-initialized port drops whatever an earlier user installed; the old one was saved
    // just before, and TearDown puts it back.
    TransportPortInUse = TransportPort{};
    TransportPortInUse.audioOnly = [] { return g_audioOnly; };
    g_audioOnly = false;
    CreateProcessEvents();
    Rx().ResW = 720;
    Rx().ResH = 480;
    IsPal = 0;
    VideoBufferColorSpace = 1;
    PanelTestSignal = 0;
    console_.clear();
    // The sink captures nothing, which is why console_ is static. Its text adds up over a test, so
    // tests that look for a message clear it first.
    SetConsoleSinkForTest([](const char* t) { console_ += t; });
  }
  void TearDown() override {
    SetConsoleSinkForTest(nullptr);
    CheckFreeBanners();
    TransportPortInUse = savedTransport_;
    TempFolder::TearDown();
  }
  // Whether the standby picture (ResW x ResH in the current layout) is
  // uniformly y, u, v.
  static ::testing::AssertionResult Uniform(int y, int u, int v) {
    const size_t luma = size_t(Rx().ResW) * size_t(Rx().ResH);
    // Layout 1 halves the chroma in width alone, other layouts in height too: at 720 x 480 the
    // luma is 345600 bytes and each chroma plane 172800 or 86400.
    const size_t chroma = VideoBufferColorSpace == 1 ? luma / 2 : luma / 4;
    const uint8_t* p = BannerPicture;
    if (!p) return ::testing::AssertionFailure() << "no standby picture";
    for (size_t i = 0; i < luma + 2 * chroma; ++i) {
      // The planes lie one after the other as Y, U, V without gaps, so the byte's position alone
      // tells its plane.
      const int want = i < luma ? y : (i < luma + chroma ? u : v);
      if (p[i] != want)
        return ::testing::AssertionFailure() << "byte " << i << " is " << int(p[i]) << ", not " << want;
    }
    return ::testing::AssertionSuccess();
  }
  // The first luma byte can stand for the whole picture because the tests that use this load
  // one-colour bitmaps. -1 is a value no byte can have.
  static int Luma() { return BannerPicture ? BannerPicture[0] : -1; }
  TransportPort savedTransport_;
  static std::string console_;
};
std::string Standby::console_;

TEST_F(Standby, WithoutFilesThePictureIsBlack) {
  LoadStandbyPicture();
  EXPECT_TRUE(Uniform(0, 128, 128));
  EXPECT_EQ(PanelTestSignal.load(), -1);  // shown once
  // The capacity is that of a 3840 x 2160 picture at 4 bytes a pixel, 33177600 bytes, although the
  // picture in use is 720 x 480.
  EXPECT_EQ(PictureBufferCapacity(), size_t(3840) * 2160 * 4);
}

// The black picture costs its chroma only: the luma is pages never written.
// Once it has gone out its memory is let go, and it is black again when it
// next goes out. A loaded picture is kept as it is.
TEST_F(Standby, TheBlackPictureIsLetGoOnceItWentOutAndIsBlackWhenItComesBack) {
  Rx().ResW = 1920;
  Rx().ResH = 1080;
  // The luma is 2073600 bytes, 506.25 pages of 4096, so it doesn't end on a page edge where the
  // buffer starts on one. The chroma written behind it then makes a shared page resident, hence
  // the one page of slack below.
  const size_t luma = size_t(1920) * 1080, page = 4096;
  LoadStandbyPicture();
  ASSERT_NE(BannerPicture, nullptr);
  EXPECT_LE(platform::ResidentBytes(BannerPicture, luma), page);
  // In the 4:2:2 layout U and V together are as long as the luma, so this range covers both chroma
  // planes.
  EXPECT_GE(platform::ResidentBytes(BannerPicture + luma, luma), luma - page);
  EXPECT_TRUE(Uniform(0, 128, 128));

  ReleaseStandbyPages();
  EXPECT_LE(platform::ResidentBytes(BannerPicture, 2 * luma), page);  // the part page at the end
  // Asking for the picture is the step that must bring the 128s of the chroma back after a
  // release. The address has to stay the same, as the checks read through BannerPicture.
  EXPECT_EQ(StandbyPictureForOutput(), BannerPicture);
  EXPECT_TRUE(Uniform(0, 128, 128));
  ReleaseStandbyPages();
  ReleaseStandbyPages();  // twice in a row: nothing to let go the second time
  EXPECT_EQ(StandbyPictureForOutput(), BannerPicture);
  EXPECT_TRUE(Uniform(0, 128, 128));

  WriteFile("qv-hd-bmp.bmp", SolidBmp(1920, 1080, Rgb{40, 160, 90}));
  LoadStandbyPicture();
  // One sample from the start of each plane; V begins at luma + luma / 2 in 4:2:2. The check
  // before the release shows that the samples hold for the whole picture, so the same check
  // afterwards shows that no byte was lost.
  const int y = BannerPicture[0], u = BannerPicture[luma], v = BannerPicture[luma + luma / 2];
  ASSERT_TRUE(Uniform(y, u, v));
  ReleaseStandbyPages();
  EXPECT_EQ(StandbyPictureForOutput(), BannerPicture);
  EXPECT_TRUE(Uniform(y, u, v));
}

TEST_F(Standby, AOneColourBitmapGivesItsStudioRangeValuesDarkened) {
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {40, 160, 90}, {0, 0, 0}};
  for (int layout : {1, 0}) {
    for (const Rgb c : colours) {
      VideoBufferColorSpace = layout;
      WriteFile("qv-hd-bmp.bmp", SolidBmp(360, 240, c));  // scaled up to 720 x 480
      LoadStandbyPicture();
      const display_test::Yuv e = Bt601(c);
      const size_t luma = 720 * 480, chroma = layout == 1 ? luma / 2 : luma / 4;
      const uint8_t* p = BannerPicture;
      // Darkened by 16; the fixed-point conversion is within one step of
      // the textbook values.
      const int y = p[0], u = p[luma], v = p[luma + chroma];
      // Only the luma is darkened, and it stops at 0: black goes from 16 to 0, white from 235 to
      // 219. U and V are compared with the plain conversion.
      EXPECT_NEAR(y, std::max(e.y - 16, 0), 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_NEAR(u, e.u, 1);
      EXPECT_NEAR(v, e.v, 1);
      EXPECT_TRUE(Uniform(y, u, v)) << layout;
    }
  }
}

TEST_F(Standby, RowsArePaddedAndBottomUp) {
  // 6 pixels of 3 bytes: rows padded from 18 to 20 bytes. Each row its own
  // grey, the top one white.
  WriteFile("qv-4k-bmp.bmp", display_test::MakeBmp(6, 4, [](int, int y) {
              // Here y counts from the top, giving greys 255, 195, 135 and 75. The steps are far
              // wider than the tolerance, so rows in the wrong order would show, as would a reader
              // that drifts by the two padding bytes of each row.
              const uint8_t g = uint8_t(255 - 60 * y);
              return Rgb{g, g, g};
            }));
  // With the picture as large as the bitmap, each output row can be compared with one source row.
  Rx().ResW = 6;
  Rx().ResH = 4;
  LoadStandbyPicture();
  for (int y = 0; y < 4; ++y) {
    const int want = Bt601(Rgb{uint8_t(255 - 60 * y), uint8_t(255 - 60 * y), uint8_t(255 - 60 * y)}).y - 16;
    for (int x = 0; x < 6; ++x) EXPECT_NEAR(BannerPicture[y * 6 + x], want, 1) << x << "," << y;
  }
}

// One case: the files present in the folder, the value for IsPal, and the file that must win. A
// null choice means that none may be taken and the picture is black.
struct FileSet {
  const char* name;
  std::vector<const char*> files;
  int pal;
  const char* chosen;
};

TEST_F(Standby, TheFilesAreTriedInOrder) {
  SetIntSetting("LOG", 1);
  OpenLogFile(-1);
  // A file's place in this list sets its grey, so the luma of the loaded picture tells which file
  // it came from.
  const char* all[] = {"qv-4k-bmp.bmp", "qv-hd-bmp.bmp", "qv-transport-bmp-pal.bmp", "qv-transport-bmp.bmp"};
  const FileSet cases[] = {
      {"4K first", {"qv-4k-bmp.bmp", "qv-hd-bmp.bmp", "qv-transport-bmp.bmp"}, 0, "qv-4k-bmp.bmp"},
      {"then HD", {"qv-hd-bmp.bmp", "qv-transport-bmp-pal.bmp"}, 1, "qv-hd-bmp.bmp"},
      {"PAL for PAL", {"qv-transport-bmp-pal.bmp", "qv-transport-bmp.bmp"}, 1, "qv-transport-bmp-pal.bmp"},
      {"NTSC skips the PAL file", {"qv-transport-bmp-pal.bmp", "qv-transport-bmp.bmp"}, 0, "qv-transport-bmp.bmp"},
      {"PAL falls back to NTSC", {"qv-transport-bmp.bmp"}, 1, "qv-transport-bmp.bmp"},
      {"NTSC never takes the PAL file", {"qv-transport-bmp-pal.bmp"}, 0, nullptr},
  };
  for (const FileSet& c : cases) {
    // Files left from the case before would change the choice. Removing one that isn't there
    // merely fails, and the result is ignored.
    for (const char* f : all) std::remove(f);
    // Each file a grey of its own (luma 40 + 20 k after darkening, roughly).
    for (const char* f : c.files) {
      // Comparing against a std::string matches the names by content, not by pointer. The PAL file
      // is at 2, so its grey is 60 + 30 * 2 = 120, about 103 after conversion and darkening; its
      // neighbours are some 26 steps away.
      const int k = int(std::find(std::begin(all), std::end(all), std::string(f)) - std::begin(all));
      const uint8_t g = uint8_t(60 + 30 * k);
      WriteFile(f, SolidBmp(720, 480, Rgb{g, g, g}));
    }
    IsPal = c.pal;
    LoadStandbyPicture();
    int want = 0;
    if (c.chosen) {
      const int k = int(std::find(std::begin(all), std::end(all), std::string(c.chosen)) - std::begin(all));
      const uint8_t g = uint8_t(60 + 30 * k);
      want = Bt601(Rgb{g, g, g}).y - 16;
    }
    EXPECT_NEAR(Luma(), want, 1) << c.name;
  }
  CloseLogFile();
  // The last-but-one case tried the PAL file first, then took the NTSC one.
  const std::string log = display_test::ReadText("qvp_log.txt");
  // Earlier cases load both of these files too, so the search runs from the end of the log.
  const size_t pal = log.rfind("loading standby image qv-transport-bmp-pal.bmp");
  const size_t ntsc = log.rfind("loading standby image qv-transport-bmp.bmp");
  ASSERT_NE(pal, std::string::npos);
  EXPECT_LT(pal, ntsc);
}

// Bitmaps that are not plain 24-bit pictures inside their file.
struct BadBitmap {
  const char* name;
  std::vector<uint8_t> bytes;
};
// Each entry is a copy of one well-formed 64 x 32 file with a single thing changed, so a refusal
// can be put down to that change. The loader test and the parser test share the list.
std::vector<BadBitmap> BadBitmaps() {
  using display_test::Put16;
  using display_test::Put32;
  const std::vector<uint8_t> good = SolidBmp(64, 32, Rgb{200, 100, 50});
  std::vector<BadBitmap> bad;
  auto with = [&](const char* name, auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    bad.push_back({name, b});
  };
  // A row is 64 * 3 = 192 bytes, so 100 missing bytes cut into a single row.
  with("pixels cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 100); });
  with("info header cut short", [](std::vector<uint8_t>& b) { b.resize(40); });
  with("file header only", [](std::vector<uint8_t>& b) { b.resize(14); });
  with("huge width", [](std::vector<uint8_t>& b) { Put32(b, 18, 100000); });
  // At 192 bytes a row this comes to about 412 thousand million bytes, which a 32-bit product
  // can't hold.
  with("huge height", [](std::vector<uint8_t>& b) { Put32(b, 22, 0x7FFFFFFF); });
  // 4000 x 2000 x 3 is 24 million bytes, less than the 33177600 the parser test passes, so this
  // one has to fail on the bytes present.
  with("width and height far beyond the file", [](std::vector<uint8_t>& b) {
    Put32(b, 18, 4000);
    Put32(b, 22, 2000);
  });
  // In the BMP format a negative height marks rows stored from the top down; the loader takes
  // bottom-up files and refuses these.
  with("negative height", [](std::vector<uint8_t>& b) { Put32(b, 22, uint32_t(-32)); });
  // This height has no positive counterpart in 32 bits, so code that negated it before checking
  // would overflow.
  with("most negative height", [](std::vector<uint8_t>& b) { Put32(b, 22, 0x80000000u); });
  with("zero width", [](std::vector<uint8_t>& b) { Put32(b, 18, 0); });
  with("info header size huge", [](std::vector<uint8_t>& b) { Put32(b, 14, 0xFFFFFFF0u); });
  with("info header size too small", [](std::vector<uint8_t>& b) { Put32(b, 14, 12); });
  // The headers take 14 + 40 bytes, so an offset of 20 would have header fields read as pixels.
  with("pixel offset inside the header", [](std::vector<uint8_t>& b) { Put32(b, 10, 20); });
  with("pixel offset beyond the file", [](std::vector<uint8_t>& b) { Put32(b, 10, 0x7FFFFFF0u); });
  with("32-bit pixels", [](std::vector<uint8_t>& b) { Put16(b, 28, 32); });
  with("compressed", [](std::vector<uint8_t>& b) { Put32(b, 30, 1); });
  with("not a bitmap", [](std::vector<uint8_t>& b) { b[0] = 'P'; });
  return bad;
}

TEST_F(Standby, MalformedBitmapsAreRefusedAndTheNextFileIsUsed) {
  WriteFile("qv-hd-bmp.bmp", SolidBmp(720, 480, Rgb{90, 90, 90}));
  const int hd = Bt601(Rgb{90, 90, 90}).y - 16;
  for (const BadBitmap& b : BadBitmaps()) {
    // Cleared for each bitmap, so that the message of the one before can't satisfy the search
    // below.
    console_.clear();
    WriteFile("qv-4k-bmp.bmp", b.bytes);
    // Loading the bad file directly shows the refusal and the black picture by themselves;
    // LoadStandbyPicture afterwards must pass over the same file and reach the HD one.
    EXPECT_EQ(LoadStandbyImage("", "qv-4k-bmp.bmp", 1), 0) << b.name;
    EXPECT_TRUE(Uniform(0, 128, 128)) << b.name;  // black meanwhile
    EXPECT_NE(console_.find("Standby image qv-4k-bmp.bmp refused: "), std::string::npos) << b.name;
    LoadStandbyPicture();
    EXPECT_NEAR(Luma(), hd, 1) << b.name;
  }
}

TEST(StandbyBitmap, TheParserStaysInsideWhatIsHeld) {
  // Each file's contents behind its file header in a buffer of exactly that
  // size: a read beyond it is caught by the address sanitizer.
  for (const BadBitmap& b : BadBitmaps()) {
    if (b.bytes.size() < 14) continue;
    const size_t n = b.bytes.size() - 14;
    std::unique_ptr<uint8_t[]> held(new uint8_t[n ? n : 1]);
    std::memcpy(held.get(), b.bytes.data() + 14, n);
    // The pixel offset sits in the file header, which the parser isn't given, so it is put
    // together here from its little-endian bytes. It still counts from the start of the file, not
    // of the held buffer.
    const uint32_t offset = uint32_t(b.bytes[10]) | uint32_t(b.bytes[11]) << 8 | uint32_t(b.bytes[12]) << 16 |
                            uint32_t(b.bytes[13]) << 24;
    Dib24Bitmap bmp;
    const char* reason = nullptr;
    const bool ok = ParseDib24Bitmap(held.get(), n, offset, size_t(3840) * 2160 * 4, &bmp, &reason);
    // The changed byte is among the 14 left out of the buffer, so what the parser gets here is
    // well formed.
    if (std::string(b.name) == "not a bitmap") {
      EXPECT_TRUE(ok);  // the file header's magic is checked by the loader
      continue;
    }
    EXPECT_FALSE(ok) << b.name;
    EXPECT_NE(reason, nullptr) << b.name;
  }
}

TEST_F(Standby, OddSizesLeaveOutTheLastColumnAndRow) {
  WriteFile("qv-hd-bmp.bmp", display_test::MakeBmp(5, 3, [](int x, int y) {
              // y counts from the top while the file is stored bottom-up, so the top row is the
              // last one stored and the one an odd height drops.
              return x == 4 || y == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
            }));
  Rx().ResW = 4;
  Rx().ResH = 2;
  LoadStandbyPicture();
  // Black gives exactly 0 after darkening, so a white pixel mixed into any of the 4 x 2 would
  // show.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(BannerPicture[i], 0) << i;  // the white column and top row are left out
}

TEST_F(Standby, AudioOnlyStreamsHoldTheirPicture) {
  g_audioOnly = true;
  WriteFile("qv-audio-only-bmp.bmp", SolidBmp(720, 480, Rgb{255, 255, 255}));
  LoadStandbyPicture();
  EXPECT_EQ(PanelTestSignal.load(), 1);
  EXPECT_NEAR(Luma(), 235 - 16, 1);
  g_audioOnly = false;
  // The audio-only bitmap is still in the folder but must no longer be used once the stream isn't
  // audio only.
  LoadStandbyPicture();  // no standby file: black, shown once
  EXPECT_EQ(PanelTestSignal.load(), -1);
  EXPECT_EQ(Luma(), 0);
}

TEST_F(Standby, TestPatternsComeFromTheirFolderOnly) {
  ASSERT_EQ(system("mkdir -p patterns"), 0);
  WriteFile("patterns/bars.bmp", SolidBmp(720, 480, Rgb{255, 255, 255}));
  // A white bitmap outside the patterns folder: if a name below reached it, the luma would be 219
  // instead of 0.
  WriteFile("secret.bmp", SolidBmp(720, 480, Rgb{255, 255, 255}));
  EXPECT_EQ(LoadTestPattern("bars"), 1);
  EXPECT_EQ(PanelTestSignal.load(), 1);
  EXPECT_NEAR(Luma(), 219, 1);
  for (const char* name : {"../secret", "/tmp/secret", "a/../../secret", ""}) {
    console_.clear();
    // The result is 1 for a refused name as well, so the black picture and the console message are
    // what tell a refusal.
    EXPECT_EQ(LoadTestPattern(name), 1);
    EXPECT_EQ(Luma(), 0) << name;
    EXPECT_NE(console_.find("Test pattern name refused"), std::string::npos) << name;
  }
}

TEST(StandbyRoutines, DarkenLuma) {
  uint8_t v[256];
  for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
  DarkenLuma(v, 256, 1);
  EXPECT_EQ(v[200], 200);  // skip set
  // Works in place on the ramp the skipped call left unchanged. Subtracting 16 stops at 0 instead
  // of wrapping: 16 gives 0, 17 gives 1, 255 gives 239.
  DarkenLuma(v, 256, 0);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(v[i], 0);
  EXPECT_EQ(v[17], 1);
  EXPECT_EQ(v[255], 239);
}

TEST(StandbyRoutines, DoubleLinesInterpolated) {
  // Widths on both sides of 16, and 40 as two sixteens and 8 over, cover row ends that don't fill
  // a block of 16 bytes.
  for (int width : {1, 15, 16, 17, 40}) {
    const int rows = 3;
    // The source has one row more than is doubled, because the last output row is the mean of rows
    // 2 and 3 when rows is 3.
    std::vector<uint8_t> src(size_t(rows + 1) * width), dst(size_t(2 * rows) * width, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + (i >> 3));
    DoubleLinesInterpolated(dst.data(), src.data(), rows, width);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) {
        const int a = src[size_t(r) * width + x], b = src[size_t(r + 1) * width + x];
        EXPECT_EQ(dst[size_t(2 * r) * width + x], a);
        // The mean rounds halves up: 10 and 13 give 12.
        EXPECT_EQ(dst[size_t(2 * r + 1) * width + x], (a + b + 1) >> 1) << width << " " << r << " " << x;
      }
  }
}

}  // namespace
