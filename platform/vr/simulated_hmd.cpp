/*
 * Simulates a head-mounted display in memory: poses come from a timed script or from key and mouse
 * state, and frames are shown by blitting into a mirror texture. The runtime must be started
 * before Create gives out a session. A renderer then makes swap chains, reads poses, draws into
 * each chain's current buffer, commits it and submits, and the submit reads what was last
 * committed. Window events, pose reads and chain changes meet in the session's state under mu_,
 * which is not recursive, so a method holding it must not call another that locks it.
 */
#include "platform/vr/simulated_hmd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::vr {

namespace {
constexpr int kChainLength = 3;
constexpr float kPixelsPerTangent = 540.0f;  // at the centre of the lens, one pixel per display pixel
// Added to an outward tangent of 1 this gives 16/9, and 16/9 * 540 = 960 pixels, half the
// display's width.
constexpr float kInnerTangent = 7.0f / 9.0f;
constexpr float kKeyStepDeg = 5.0f;
constexpr float kDragDegPerPixel = 0.25f;
constexpr float kEyeHeightM = 1.7f;
// Read only in Create, so a shutdown stops new sessions but leaves existing ones working.
std::atomic<bool> runtimeStarted{false};
}  // namespace

// Builds the list aside and moves it out at the end, so a failed parse leaves *script untouched.
// Empty items are skipped: a trailing ';' is allowed, and an empty text gives an empty script and
// true.
bool ParsePoseScript(const std::string& text, std::vector<TimedPose>* script) {
  std::vector<TimedPose> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    unsigned ms = 0;
    float yaw = 0, pitch = 0, roll = 0;
    char tail = 0;
    // The final %c catches trailing text: "0:1,2,3" converts four fields and passes, "0:1,2,3x"
    // converts five and is refused.
    if (std::sscanf(item.c_str(), "%u:%f,%f,%f%c", &ms, &yaw, &pitch, &roll, &tail) != 4) return false;
    // HeadPose relies on ascending times. Equal times are allowed, and the later entry then wins.
    if (!out.empty() && ms < out.back().atMs) return false;
    // %f also accepts "nan" and "inf", which would spoil every pose computed from them.
    if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) return false;
    out.push_back(TimedPose{ms, yaw, pitch, roll});
  }
  *script = std::move(out);
  return true;
}

void InitializeHmdRuntime() { runtimeStarted = true; }
void ShutdownHmdRuntime() { runtimeStarted = false; }

// scriptStart_ copies start_, so script times count from creation until SetPoseScript restarts
// them. This needs start_ to be declared first, as members are initialised in declaration order.
HmdSession::HmdSession() : start_(std::chrono::steady_clock::now()), scriptStart_(start_) {
  description_.productName = "Quellvane simulated head-mounted display";
  description_.refreshRate = 90;
  description_.resolution = Size2{1920, 1080};
  // The order is up, down, left, right: the narrower inner side is the right of eye 0 and the left
  // of eye 1.
  description_.defaultEyeFov[0] = Fov{1.0f, 1.0f, 1.0f, kInnerTangent};
  description_.defaultEyeFov[1] = Fov{1.0f, 1.0f, kInnerTangent, 1.0f};
}

HmdSession::~HmdSession() = default;

std::unique_ptr<HmdSession> HmdSession::Create() {
  const char* hmd = std::getenv("QUELLVANE_VR_HMD");
  if (!runtimeStarted.load() || (hmd && std::strcmp(hmd, "none") == 0)) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<HmdSession> session(new HmdSession());
  const char* poses = std::getenv("QUELLVANE_VR_POSES");
  std::vector<TimedPose> script;
  if (poses && *poses) {
    // A script that does not parse is reported but is no failure: the session is still returned,
    // with an empty script.
    if (ParsePoseScript(poses, &script))
      session->script_ = std::move(script);
    else
      std::fprintf(stderr, "QUELLVANE_VR_POSES is not \"T:YAW,PITCH,ROLL;...\": the head follows keys and mouse\n");
  }
  return session;
}

Size2 HmdSession::FovTextureSize(int, const Fov& fov, float pixelsPerDisplayPixel) const {
  // The small subtraction keeps float rounding from adding a pixel: a product just above 960 would
  // otherwise round up to 961. The result is at least 1, even for a zero scale.
  auto side = [&](float tangents) { return std::max(1, int(std::ceil(tangents * kPixelsPerTangent * pixelsPerDisplayPixel - 1e-3f))); };
  return Size2{side(fov.left + fov.right), side(fov.up + fov.down)};
}

EyeRenderDesc HmdSession::RenderDesc(int eye, const Fov& fov) const {
  EyeRenderDesc d;
  d.eye = eye;
  d.fov = fov;
  // Metres along the head's x axis, left eye negative, so the eyes are 64 mm apart.
  d.hmdToEyeOffset = Vec3{eye == 0 ? -0.032f : 0.032f, 0, 0};
  return d;
}

// All buffers are made before the lock is taken and the chain is added, so a failure leaves
// chains_ and *chain unchanged. Chains are never removed, which keeps their numbers valid for the
// session's life.
int HmdSession::CreateTextureSwapChain(GpuDevice& device, Size2 size, int* chain) {
  if (size.w <= 0 || size.h <= 0 || size.w > 8192 || size.h > 8192) return -1;
  Chain c;
  for (int i = 0; i < kChainLength; ++i) {
    TextureRef t = device.CreateTexture(TextureFormat::Rgba8, size.w, size.h, false);
    if (!t) return -1;
    c.buffers.push_back(std::move(t));
  }
  std::lock_guard<std::mutex> lock(mu_);
  device_ = &device;
  chains_.push_back(std::move(c));
  *chain = int(chains_.size()) - 1;
  return 0;
}

TextureRef HmdSession::SwapChainBuffer(int chain, int index) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (chain < 0 || chain >= int(chains_.size())) return nullptr;
  const Chain& c = chains_[size_t(chain)];
  return index >= 0 && index < int(c.buffers.size()) ? c.buffers[size_t(index)] : nullptr;
}

int HmdSession::SwapChainCurrentIndex(int chain) const {
  std::lock_guard<std::mutex> lock(mu_);
  return chain >= 0 && chain < int(chains_.size()) ? chains_[size_t(chain)].current : -1;
}

int HmdSession::CommitTextureSwapChain(int chain) {
  std::lock_guard<std::mutex> lock(mu_);
  if (chain < 0 || chain >= int(chains_.size())) return -1;
  Chain& c = chains_[size_t(chain)];
  // With three buffers, the first commit gives committed 0 and current 1, the next 1 and 2, then 2
  // and 0. A committed buffer is thus not offered for drawing again until two more commits have
  // followed.
  c.committed = c.current;
  c.current = (c.current + 1) % int(c.buffers.size());
  return 0;
}

int HmdSession::CreateMirrorTexture(GpuDevice& device, int width, int height) {
  TextureRef t = device.CreateTexture(TextureFormat::Rgba8, width, height, false);
  if (!t) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  device_ = &device;
  mirror_ = std::move(t);
  return 0;
}

double HmdSession::TimeInSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// A script, when there is one, overrides keys and mouse completely. Poses are held, not
// interpolated: the last entry whose time has come applies, and before the first entry's time the
// first one does.
Pose HmdSession::HeadPose() const {
  std::lock_guard<std::mutex> lock(mu_);
  float yaw = yaw_, pitch = pitch_, roll = 0;
  if (!script_.empty()) {
    const auto ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - scriptStart_).count());
    const TimedPose* p = &script_.front();
    for (const TimedPose& t : script_)
      if (t.atMs <= ms) p = &t;
    yaw = p->yawDeg;
    pitch = p->pitchDeg;
    roll = p->rollDeg;
  }
  Pose pose;
  // Only yaw is taken relative to the recentred heading; pitch and roll stay absolute. With yaw 50
  // and an origin of 40 the head is turned 10 degrees left.
  pose.orientation = QuatFromYawPitchRoll(yaw - yawOrigin_, pitch, roll);
  pose.position = Vec3{0, origin_ == TrackingOrigin::FloorLevel ? kEyeHeightM : 0.0f, 0};
  return pose;
}

void HmdSession::GetEyePoses(uint64_t, bool, const Vec3 hmdToEyeOffset[2], Pose eyePoses[2],
                             double* sensorSampleTime) const {
  // Read once for both eyes, so they cannot disagree if input arrives in between. HeadPose takes
  // mu_ itself, so it must not be held here.
  const Pose head = HeadPose();
  if (sensorSampleTime) *sensorSampleTime = TimeInSeconds();
  const Matrix4 r = RotationFromQuat(head.orientation);
  for (int e = 0; e < 2; ++e) {
    // The offset turns with the head. At yaw 90 degrees left, an offset of +0.032 along x becomes
    // -0.032 along z.
    const float o[4] = {hmdToEyeOffset[e].x, hmdToEyeOffset[e].y, hmdToEyeOffset[e].z, 0};
    float w[4];
    Transform(r, o, w);
    eyePoses[e].orientation = head.orientation;
    eyePoses[e].position = Vec3{head.position.x + w[0], head.position.y + w[1], head.position.z + w[2]};
  }
}

void HmdSession::SetTrackingOriginType(TrackingOrigin origin) {
  std::lock_guard<std::mutex> lock(mu_);
  origin_ = origin;
}

SessionStatus HmdSession::GetSessionStatus() const {
  std::lock_guard<std::mutex> lock(mu_);
  SessionStatus s;
  // Reading does not clear the request; it stays set until RecenterTrackingOrigin.
  s.shouldRecenter = recenterAsked_;
  return s;
}

void HmdSession::RecenterTrackingOrigin() {
  std::lock_guard<std::mutex> lock(mu_);
  yawOrigin_ = yaw_;
  recenterAsked_ = false;
}

// Copies the references under the lock, then blits and sleeps without it, so pose reads and input
// are not held up for a refresh period. Nothing is consumed: submitting again without a commit
// shows the same buffers.
int HmdSession::SubmitFrame(uint64_t, const EyeFovLayer& layer) {
  TextureRef eyes[2];
  TextureRef mirror;
  GpuDevice* device;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int e = 0; e < 2; ++e) {
      const int n = layer.swapChain[e];
      if (n < 0 || n >= int(chains_.size()) || chains_[size_t(n)].committed < 0) return -1;
      eyes[e] = chains_[size_t(n)].buffers[size_t(chains_[size_t(n)].committed)];
    }
    mirror = mirror_;
    device = device_;
  }
  // The display shows what the mirror texture receives: each eye's
  // viewport in one half.
  if (mirror && device) {
    // Rounds down, so a mirror of odd width keeps its last column untouched.
    const int half = mirror->Width() / 2;
    for (int e = 0; e < 2; ++e)
      device->BlitTexture(mirror, Rect{e * half, 0, half, mirror->Height()}, eyes[e], layer.viewport[e]);
  }
  if (paced_) {
    const auto period = std::chrono::nanoseconds(1000000000LL / description_.refreshRate);
    const auto now = std::chrono::steady_clock::now();
    // At 90 Hz the period is 11,111,111 ns. An early submit sleeps until one period after the
    // previous mark.
    if (lastSubmit_ + period > now) std::this_thread::sleep_until(lastSubmit_ + period);
    // An on-time submit advances the mark by exactly one period, so late wake-ups do not add up. A
    // late one restarts from now, so missed refreshes are not made up by a burst of unpaced
    // frames.
    lastSubmit_ = std::max(now, lastSubmit_ + period);
  }
  return 0;
}

void HmdSession::HandleWindowEvent(const WindowEvent& event) {
  std::lock_guard<std::mutex> lock(mu_);
  switch (event.kind) {
    case WindowEvent::Kind::KeyDown:
      switch (event.key) {
        // Positive yaw is to the left, hence the plus for Left.
        case Key::Left: yaw_ += kKeyStepDeg; break;
        case Key::Right: yaw_ -= kKeyStepDeg; break;
        case Key::Up: pitch_ += kKeyStepDeg; break;
        case Key::Down: pitch_ -= kKeyStepDeg; break;
        case Key::R: recenterAsked_ = true; break;
        default: break;
      }
      break;
    case WindowEvent::Kind::ButtonDown:
      if (event.button == 1) {
        dragging_ = true;
        dragX_ = event.x;
        dragY_ = event.y;
      }
      break;
    case WindowEvent::Kind::ButtonUp:
      if (event.button == 1) dragging_ = false;
      break;
    case WindowEvent::Kind::Motion:
      if (dragging_) {
        // Adds only the movement since the last event, as the drag point is moved along below.
        // Dragging 40 pixels right lowers yaw by 10 degrees; dragging down lowers pitch.
        yaw_ -= float(event.x - dragX_) * kDragDegPerPixel;
        pitch_ -= float(event.y - dragY_) * kDragDegPerPixel;
        dragX_ = event.x;
        dragY_ = event.y;
      }
      break;
    default:
      break;
  }
  // Keeps the head short of straight up or down; yaw has no limit.
  pitch_ = std::clamp(pitch_, -89.0f, 89.0f);
}

void HmdSession::SetPoseScript(std::vector<TimedPose> script) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(script);
  scriptStart_ = std::chrono::steady_clock::now();
}

Matrix4 ProjectionFromFov(const Fov& fov, float zNear, float zFar, unsigned) {
  Matrix4 p;
  // The offsets shift an uneven view so its edges land on -1 and 1. For left 1 and right 7/9, the
  // scale is 1.125 and the offset -0.125: at depth 1 the right edge gives 0.875 + 0.125 = 1 and
  // the left -1.125 + 0.125 = -1. Opposite tangents must not sum to zero.
  const float xScale = 2.0f / (fov.left + fov.right), xOffset = (fov.right - fov.left) / (fov.left + fov.right);
  const float yScale = 2.0f / (fov.up + fov.down), yOffset = (fov.up - fov.down) / (fov.up + fov.down);
  p.at(0, 0) = xScale;
  p.at(0, 2) = xOffset;
  p.at(1, 1) = yScale;
  p.at(1, 2) = yOffset;
  // With near 1 and far 3 both depth terms are -1.5: z = -1 gives 0, and z = -3 gives 3, equal to
  // w. The planes must differ, or this divides by zero.
  p.at(2, 2) = zFar / (zNear - zFar);
  p.at(2, 3) = zFar * zNear / (zNear - zFar);
  p.at(3, 2) = -1.0f;
  // A Matrix4 starts as identity, so this 1 must be cleared for w to be just -z.
  p.at(3, 3) = 0.0f;
  return p;
}

}  // namespace platform::vr
