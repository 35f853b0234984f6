// What the VR renderer draws, on Mesa's software renderer without a display,
// against a CPU rendering: the shader arithmetic on every pixel of a quad,
// the near plane, and the renderer's eye views and forward view of a test
// picture on the sphere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/output_globals.h"
#include "tests/support/output_defaults.h"
#include "output/vr/vr_renderer.h"
#include "output/vr/vr_sphere.h"
#include "picture/dispatch.h"
#include "platform/vr/gpu_device.h"
#include "platform/vr/simulated_hmd.h"
#include "tests/support/vr_reference.h"

namespace {

using platform::vr::GpuDevice;
using platform::vr::Matrix4;
using platform::vr::Rect;
using platform::vr::TextureFormat;

// The largest difference of the R, G, B (and A when `alpha`) bytes.
int Diff(const uint8_t* px, vrref::Rgb want, int alphaWanted = -1) {
  int d = std::max({std::abs(px[0] - want.r), std::abs(px[1] - want.g), std::abs(px[2] - want.b)});
  if (alphaWanted >= 0) d = std::max(d, std::abs(px[3] - alphaWanted));
  return d;
}

// A device drawing on the test's own thread.
class VrGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = GpuDevice::Create(nullptr, 64, 64, &error);
    if (!device_) GTEST_SKIP() << "no OpenGL without a display here: " << error;
    ASSERT_TRUE(device_->BeginDrawing());
    device_->SetStates(platform::vr::PipelineStates{});
  }
  void TearDown() override {
    if (device_) device_->EndDrawing();
  }
  // A quad over the whole viewport, texture coordinate (0, 0) top left.
  platform::vr::MeshRef Quad() {
    const std::vector<float> v = {-1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0,
                                  -1, -1, 0, 0, 1, 0, 0, 0, 1, -1, 0, 1, 1, 0, 0, 0};
    return device_->CreateMesh(v, 8, {0, 1, 2, 2, 1, 3});
  }
  std::vector<uint8_t> Draw(const platform::vr::TextureRef& texture, const platform::vr::MeshRef& mesh, int indices,
                            platform::vr::ShaderPair pair, const Matrix4& proj, const Matrix4& texmat, int size) {
    auto target = device_->CreateTexture(TextureFormat::Rgba8, size, size, false);
    device_->SetRenderTarget(target);
    device_->SetViewport(Rect{0, 0, size, size});
    device_->Clear(255, 0, 0, 255);
    device_->ClearDepth(1.0f);
    device_->SetConstants(platform::vr::PerApplication{proj}, platform::vr::PerFrame{Matrix4{}, texmat});
    device_->SetShaders(device_->CreateShaders(pair));
    device_->SetTexture(texture);
    device_->SetMesh(mesh);
    device_->DrawIndexed(indices);
    std::vector<uint8_t> rgba;
    EXPECT_TRUE(device_->ReadPixels(target, &rgba));
    return rgba;
  }
  std::unique_ptr<GpuDevice> device_;
};

// The YUV pair against the CPU's bilinear samples of the three planes
// through the matrix, with a texture matrix that scales u and moves v: flat
// planes of extreme and middle values (where the filter cannot blur a wrong
// coefficient away: within a byte), then noise (the software renderer weighs
// its bilinear samples in 8 bits: a few bytes off after the matrix).
TEST_F(VrGpuTest, YuvShadersComputeWhatTheCpuComputes) {
  const int W = 64, TH = 96;
  Matrix4 texmat;
  texmat.at(0, 0) = 0.75f;
  texmat.at(1, 3) = 0.1f;
  auto draw = [&](const std::vector<uint8_t>& bytes) {
    auto texture = device_->CreateTexture(TextureFormat::R8, W, TH, true);
    std::copy(bytes.begin(), bytes.end(), device_->Map(texture));
    device_->Unmap(texture);
    return Draw(texture, Quad(), 6, platform::vr::ShaderPair::Yuv, Matrix4{}, texmat, 64);
  };
  auto expected = [&](const std::vector<uint8_t>& bytes, int x, int y) {
    return vrref::ShadeYuv(bytes, W, TH, 0.75 * (x + 0.5) / 64, (y + 0.5) / 64 + 0.1);
  };
  struct Flat {
    uint8_t y, u, v;
  };
  for (Flat f : {Flat{0, 0, 0}, Flat{255, 255, 255}, Flat{255, 0, 255}, Flat{16, 128, 128}, Flat{235, 16, 240},
                 Flat{128, 255, 0}, Flat{90, 60, 200}}) {
    std::vector<uint8_t> bytes(size_t(W) * TH, f.y);
    for (int r = 64; r < TH; ++r)
      for (int c = 0; c < W; ++c) bytes[size_t(r) * W + c] = c < W / 2 ? f.u : f.v;
    const auto rgba = draw(bytes);
    // Inside the planes (the filter mixes planes only at their edges).
    int worst = 0;
    for (int y = 4; y < 56; ++y)
      for (int x = 4; x < 60; ++x) worst = std::max(worst, Diff(&rgba[size_t(y * 64 + x) * 4], expected(bytes, x, y), 0));
    EXPECT_LE(worst, 1) << "Y " << int(f.y) << " U " << int(f.u) << " V " << int(f.v);
  }
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(size_t(W) * TH);
  for (auto& b : noise) b = uint8_t(rng());
  const auto rgba = draw(noise);
  int worst = 0;
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int d = Diff(&rgba[size_t(y * 64 + x) * 4], expected(noise, x, y), 0);
      worst = std::max(worst, d);
      sum += d;
    }
  EXPECT_LE(worst, 3);
  EXPECT_LT(sum / (64 * 64), 1.2);
}

TEST_F(VrGpuTest, RgbShadersReturnTheTexturesSample) {
  auto texture = device_->CreateTexture(TextureFormat::Rgba8, 32, 32, true);
  uint8_t* t = device_->Map(texture);
  std::mt19937 rng(11);
  std::vector<uint8_t> bytes(32 * 32 * 4);
  for (auto& b : bytes) b = uint8_t(rng());
  std::copy(bytes.begin(), bytes.end(), t);
  device_->Unmap(texture);
  const auto rgba = Draw(texture, Quad(), 6, platform::vr::ShaderPair::Rgb, Matrix4{}, Matrix4{}, 48);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const double s = (x + 0.5) / 48, tt = (y + 0.5) / 48;
      auto c = [&](int ch) { return vrref::ToByte(vrref::Sample(bytes, 32, 32, s, tt, 4, ch)); };
      worst = std::max(worst, Diff(&rgba[size_t(y * 48 + x) * 4], vrref::Rgb{c(0), c(1), c(2)}, c(3)));
    }
  EXPECT_LE(worst, 2);
}

// With a near plane of 0 every point of the sphere lands at depth 1 and the
// depth test lets none of it through: the eye shows its red clear colour.
// The renderer's near plane shows the sphere everywhere.
TEST_F(VrGpuTest, ANearPlaneOfZeroDrawsNothingTheRenderersDrawsTheSphere) {
  auto grey = device_->CreateTexture(TextureFormat::R8, 16, 24, true);
  std::fill_n(device_->Map(grey), 16 * 24, 128);
  device_->Unmap(grey);
  const SphereMesh mesh = BuildSphereMesh(1.0f, 50, 50);
  auto sphere = device_->CreateMesh(mesh.vertices, SphereMesh::kFloatsPerVertex, mesh.indices);
  const platform::vr::Fov fov{1, 1, 1, 1};
  auto red = [](const std::vector<uint8_t>& rgba) {
    int n = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) n += rgba[i] == 255 && rgba[i + 1] == 0;
    return n;
  };
  const auto degenerate = Draw(grey, sphere, int(mesh.indices.size()), platform::vr::ShaderPair::Yuv,
                               platform::vr::ProjectionFromFov(fov, 0.0f, kVrFarPlane, 0), Matrix4{}, 32);
  EXPECT_EQ(red(degenerate), 32 * 32);
  const auto mended = Draw(grey, sphere, int(mesh.indices.size()), platform::vr::ShaderPair::Yuv,
                           platform::vr::ProjectionFromFov(fov, kVrNearPlane, kVrFarPlane, 0), Matrix4{}, 32);
  EXPECT_EQ(red(mended), 0);
  EXPECT_EQ(mended[0], vrref::YuvToRgb(128 / 255.0, 128 / 255.0, 128 / 255.0).r);
}

// An event query is placed after a frame's commands at that frame's Present
// and passes at a later one once the GPU is past them; one made meanwhile
// waits for a frame of its own; EndDrawing finishes every placed one.
TEST_F(VrGpuTest, EventQueriesPassOnceTheGpuIsPastTheirFrame) {
  auto target = device_->CreateTexture(TextureFormat::Rgba8, 64, 64, false);
  const auto frame = [&] {
    device_->SetRenderTarget(target);
    device_->Clear(0, 1, 0, 1);
  };
  const platform::vr::QueryRef first = device_->CreateEventQuery();
  ASSERT_TRUE(first);
  frame();
  device_->Present(false);
  EXPECT_FALSE(first->Passed()) << "placed at this Present, seen at a later one";
  device_->Finish();
  const platform::vr::QueryRef second = device_->CreateEventQuery();
  platform::vr::QueryRef dropped = device_->CreateEventQuery();
  frame();
  device_->Present(false);
  EXPECT_TRUE(first->Passed());
  EXPECT_FALSE(second->Passed());
  dropped.reset();  // let go of while placed: its fence goes with the garbage
  frame();
  device_->EndDrawing();
  EXPECT_TRUE(second->Passed());
  const platform::vr::QueryRef late = device_->CreateEventQuery();
  ASSERT_TRUE(device_->BeginDrawing());
  device_->Present(false);
  device_->EndDrawing();
  EXPECT_TRUE(late->Passed());
  ASSERT_TRUE(device_->BeginDrawing());
}

// ---- the renderer, drawing on the test's thread

struct Comparison {
  int samples = 0, off = 0;
  double meanDiff = 0;
};

// Compares a w x h region of the back buffer (at x0) with the CPU rendering
// of a view, every `step` pixels.
Comparison Compare(const std::vector<uint8_t>& back, int backW, int x0, int w, int h, const platform::vr::Fov& fov,
                   double yaw, double pitch, const std::vector<uint8_t>& texture, int tw, int th, int step) {
  static const vrref::SphereCaster caster(50, 50);
  Comparison c;
  double sum = 0;
  for (int y = step / 2; y < h; y += step)
    for (int x = step / 2; x < w; x += step) {
      double u = 0, v = 0;
      if (!caster.Cast(vrref::ViewRay(x, y, w, h, fov, yaw, pitch), &u, &v)) {
        ++c.off;
        continue;
      }
      const int d = Diff(&back[(size_t(y) * backW + x0 + x) * 4], vrref::ShadeYuv(texture, tw, th, u, v));
      sum += d;
      ++c.samples;
      if (d > 8) ++c.off;
    }
  c.meanDiff = c.samples ? sum / c.samples : 1e9;
  return c;
}

class VrRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPlainPictureKernels();
    qvtest::ResetOutputGlobals();
    unsetenv("QUELLVANE_VR_POSES");
  }
  void TearDown() override { unsetenv("QUELLVANE_VR_HMD"); }

  // Sets the renderer up headless and hands it the picture; two frames
  // later (the first takes the picture over, the second draws it) the back
  // buffer holds the mirror.
  std::vector<uint8_t> Render(VrRenderer& r, const vrref::Picture& p) {
    if (!r.Setup()) return {};
    if (r.Session()) r.Session()->SetPaced(false);
    EXPECT_TRUE(r.BeginDrawing());
    r.HandOver()->Submit(p.y.data(), p.u.data(), p.v.data(), p.w, p.h, 0);
    r.RenderFrame(0);
    r.RenderFrame(0);
    std::vector<uint8_t> back;
    EXPECT_TRUE(r.Device()->ReadPixels(nullptr, &back));
    r.EndDrawing();
    return back;
  }
};

TEST_F(VrRendererTest, BothEyesShowThePictureOnTheSphereForTheHeadsPose) {
  const vrref::Picture p = vrref::MakePicture(1280, 720);
  const std::vector<uint8_t> texture = vrref::MonoTexture(p);
  struct Pose {
    float yaw, pitch;
  };
  for (Pose pose : {Pose{0, 0}, Pose{40, 15}}) {
    SCOPED_TRACE("yaw " + std::to_string(pose.yaw) + " pitch " + std::to_string(pose.pitch));
    std::string poses = "0:" + std::to_string(pose.yaw) + "," + std::to_string(pose.pitch) + ",0";
    setenv("QUELLVANE_VR_POSES", poses.c_str(), 1);
    VrRenderer r(1280, 720, 0, true);
    const std::vector<uint8_t> back = Render(r, p);
    if (back.empty()) GTEST_SKIP() << "no OpenGL without a display here";
    ASSERT_EQ(back.size(), size_t(kVrBackWidth) * kVrBackHeight * 4);
    ASSERT_NE(r.Session(), nullptr);
    if (const char* dump = std::getenv("QV_VR_DUMP_DIR"))
      vrref::WritePpm(std::string(dump) + "/eyes-" + std::to_string(int(pose.yaw)) + ".ppm", back.data(), kVrBackWidth,
                      kVrBackHeight, 4);
    for (int eye = 0; eye < 2; ++eye) {
      ASSERT_EQ(r.EyeSize(eye).w, 960);
      ASSERT_EQ(r.EyeSize(eye).h, 1080);
      const Comparison c = Compare(back, kVrBackWidth, eye * 960, 960, 1080, r.Session()->Description().defaultEyeFov[eye],
                                   pose.yaw, pose.pitch, texture, 1280, 1080, 12);
      EXPECT_GT(c.samples, 7000);
      EXPECT_LT(c.off, c.samples / 100) << "eye " << eye;
      EXPECT_LT(c.meanDiff, 1.5) << "eye " << eye;
    }
    r.Teardown();
  }
}

// Without a display the window shows the view straight ahead (it used to
// stay at the clear colour).
TEST_F(VrRendererTest, WithoutADisplayTheWindowShowsTheViewAhead) {
  setenv("QUELLVANE_VR_HMD", "none", 1);
  const vrref::Picture p = vrref::MakePicture(1280, 720);
  VrRenderer r(1280, 720, 0, true);
  const std::vector<uint8_t> back = Render(r, p);
  if (back.empty()) GTEST_SKIP() << "no OpenGL without a display here";
  EXPECT_EQ(r.Session(), nullptr);
  const Comparison c = Compare(back, kVrBackWidth, 0, kVrBackWidth, kVrBackHeight,
                               platform::vr::Fov{0.5625f, 0.5625f, 1.0f, 1.0f}, 0, 0, vrref::MonoTexture(p), 1280,
                               1080, 16);
  EXPECT_GT(c.samples, 7000);
  EXPECT_LT(c.off, c.samples / 100);
  EXPECT_LT(c.meanDiff, 1.5);
  r.Teardown();
}

// The task of this process's thread named `name` (empty when there is none).
std::string TaskNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return task.path().string();
  }
  return "";
}

// How often a task was switched out (it slept or was preempted) so far, and
// its processor time in clock ticks.
struct TaskCost {
  long switches = 0, ticks = 0;
};
TaskCost CostOf(const std::string& task) {
  TaskCost cost;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    const size_t colon = line.find(':');
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      cost.switches += std::stol(line.substr(colon + 1));
  }
  std::ifstream stat(task + "/stat");
  std::string text;
  std::getline(stat, text);
  // Fields after the name's closing parenthesis: state is field 3, utime 14, stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 15 && rest >> field; ++n)
    if (n >= 14) cost.ticks += std::stol(field);
  return cost;
}

// Beside the render thread runs an idle query thread: it starts and ends
// with it and is not woken while it waits.
TEST_F(VrRendererTest, TheQueryThreadIdlesFromTheRenderersStartToItsEnd) {
  setenv("QUELLVANE_VR_HMD", "none", 1);
  VrRenderer r(64, 32, 0, true);
  if (!r.Setup()) GTEST_SKIP() << "no OpenGL without a display here";
  EXPECT_EQ(TaskNamed("vr-query"), "") << "before the render thread";
  r.StartRenderThread();
  std::string task;
  for (int waited = 0; waited < 5000 && task.empty(); waited += 5) {
    task = TaskNamed("vr-query");
    if (task.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(task, "") << "no query thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // settled in its wait
  const TaskCost before = CostOf(task);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TaskCost after = CostOf(task);
  EXPECT_LE(after.switches - before.switches, 2) << "woken while idle";
  EXPECT_LE(after.ticks - before.ticks, 1) << "processor time while idle";
  EXPECT_GT(r.FramesRendered(), 0u) << "the render thread ran meanwhile";
  r.StopRenderThread();
  // A joined thread's task may linger a moment before the system reaps it.
  const auto gone = [](const char* name) {
    for (int waited = 0; waited < 1000 && !TaskNamed(name).empty(); waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TaskNamed(name).empty();
  };
  EXPECT_TRUE(gone("vr-query")) << "the query thread outlived the renderer";
  EXPECT_TRUE(gone("vr-render"));
  r.Teardown();
}

TEST_F(VrRendererTest, SpaceTogglesThePlayingTitle) {
  VrRenderer r(64, 32, 0, true);
  if (!r.Setup()) GTEST_SKIP() << "no OpenGL without a display here";
  EXPECT_EQ(r.Title(), "Quellvane MP VR for Oculus ");
  platform::vr::WindowEvent space;
  space.kind = platform::vr::WindowEvent::Kind::KeyDown;
  space.key = platform::vr::Key::Space;
  r.WindowProc(space);
  EXPECT_EQ(r.Title(), "Quellvane MP VR for Oculus  - Paused");
  EXPECT_FALSE(r.TitleFlag());
  r.WindowProc(space);
  EXPECT_EQ(r.Title(), "Quellvane MP VR for Oculus  - Playing");
  EXPECT_TRUE(r.TitleFlag());
  platform::vr::WindowEvent close;
  close.kind = platform::vr::WindowEvent::Kind::Close;
  r.WindowProc(close);
  EXPECT_TRUE(r.QuitRequested());
  r.Teardown();
}

}  // namespace
