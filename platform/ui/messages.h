// Messages of the window layer: what a window is told (painting, mouse,
// keys, timers, commands) and the payload a posted message may carry.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/geometry.h"

namespace ui {

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
// A window as other threads name it; 0 is no window.
using WindowHandle = uint32_t;

enum Msg : unsigned {
  kWmCreate = 0x0001,
  kWmDestroy = 0x0002,
  kWmSetFocus = 0x0007,   // a child of style kStyleTabStop took the keyboard focus
  kWmKillFocus = 0x0008,  // ... and gave it up
  kWmPaint = 0x000F,
  kWmClose = 0x0010,
  kWmEraseBkgnd = 0x0014,
  kWmNotify = 0x004E,
  kWmNcHitTest = 0x0084,
  kWmNcLButtonDown = 0x00A1,
  kWmNcRButtonDown = 0x00A4,
  kWmKeyDown = 0x0100,
  kWmSysKeyDown = 0x0104,  // a key pressed with Alt
  kWmInitDialog = 0x0110,
  kWmCommand = 0x0111,
  kWmSysCommand = 0x0112,
  kWmTimer = 0x0113,
  kWmHScroll = 0x0114,
  kWmMouseMove = 0x0200,
  kWmLButtonDown = 0x0201,
  kWmLButtonUp = 0x0202,
  kWmRButtonDown = 0x0204,
  kWmCaptureChanged = 0x0215,
  kWmUser = 0x0400,  // the program's own messages start here
};

// Results of kWmNcHitTest.
enum HitTest : int { kHitNowhere = 0, kHitClient = 1, kHitCaption = 2 };
// kWmSysCommand codes (the low four bits are free for the caller).
enum SysCommand : unsigned { kScMinimise = 0xF020, kScMaximise = 0xF030, kScClose = 0xF060 };
// Dialog results and the commands of Enter and Escape.
enum DialogResult : int { kIdOk = 1, kIdCancel = 2 };
// Key modifiers (WParam of key messages holds the key, LParam these bits).
enum KeyModifier : unsigned { kModShift = 1, kModCtrl = 2, kModAlt = 4 };
// Keys that are not characters; letters are 'A' to 'Z', digits '0' to '9'.
enum Key : int {
  kKeyBack = 0x08,
  kKeyTab = 0x09,
  kKeyReturn = 0x0D,
  kKeyEscape = 0x1B,
  kKeySpace = 0x20,
  kKeyLeft = 0x25,
  kKeyUp = 0x26,
  kKeyRight = 0x27,
  kKeyDown = 0x28,
  kKeyF1 = 0x70,
};
// kWmHScroll code of a slider that moves.
constexpr int kScrollThumbTrack = 5;
// kWmNotify: a child asks its parent for its tooltip text. LParam points at
// a ToolTipRequest.
constexpr unsigned kNotifyToolTipText = 1;
struct ToolTipRequest {
  unsigned code = kNotifyToolTipText;
  int controlId = 0;
  char text[80] = {};
};

// Mouse messages: LParam packs the client point, WParam holds the buttons.
enum MouseButtons : unsigned { kMouseLeft = 1, kMouseRight = 2 };
inline LParam PackPoint(Point p) { return LParam((uint32_t(uint16_t(p.y)) << 16) | uint16_t(p.x)); }
inline Point UnpackPoint(LParam l) { return Point{int16_t(uint16_t(l & 0xFFFF)), int16_t(uint16_t((l >> 16) & 0xFFFF))}; }

// What a posted message owns: the receiving window's handler takes it; when
// the window is gone the payload is freed with the message.
struct MessagePayload {
  virtual ~MessagePayload() = default;
};

struct Message {
  Message() = default;
  explicit Message(unsigned i, WParam w = 0, LParam l = 0, std::unique_ptr<MessagePayload> p = nullptr)
      : id(i), wParam(w), lParam(l), payload(std::move(p)) {}
  unsigned id = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::unique_ptr<MessagePayload> payload;
};

}  // namespace ui
