// A video window on the X server, on a display connection of its own (the
// video thread's), with two ways to put pictures into it:
//  - XVideo image ports (YUY2 or I420), scaled to the window by the server;
//  - 32-bit RGB images (shared memory when the server allows it), filled from
//    a bottom-up 24-bit B,G,R bitmap and scaled to the window by our code.
// Once the X server went away (x11_errors.h), every call but Close fails
// and makes no request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// What the X server offers for XVideo image output.
struct XvSupport {
  bool available = false;  // the extension and at least one free image port
  bool yuy2 = false;
  bool i420 = false;
};

enum class XvLayout { YUY2, I420 };

// Locked XVideo image memory: plane k starts at data + offset[k] with pitch[k]
// (YUY2 uses plane 0 only).
struct XvPlanes {
  uint8_t* data = nullptr;
  int offset[3] = {0, 0, 0};
  int pitch[3] = {0, 0, 0};
};

class X11VideoWindow {
 public:
  X11VideoWindow();
  ~X11VideoWindow();
  X11VideoWindow(const X11VideoWindow&) = delete;
  X11VideoWindow& operator=(const X11VideoWindow&) = delete;

  // True when an X display can be opened (DISPLAY set and reachable).
  static bool DisplayAvailable();
  // The first window on the display whose name is `name` (0 when none).
  static unsigned long FindWindowByName(const char* name);

  // Opens a connection. window 0: create an own top-level window with the
  // title, background colour (0xRRGGBB) and client size; otherwise draw into
  // the given window. False when no display can be opened.
  bool Open(unsigned long window, const char* title, uint32_t backgroundRgb, int width, int height);
  void Close();
  bool IsOpen() const;
  unsigned long WindowId() const;
  bool OwnWindow() const;

  void Show();
  // The own window: makes the client area this size (the picture's area
  // and the border around it, SetBorder). Where the window with its border
  // and the window manager's frame does not fit the desktop's work area
  // (_NET_WORKAREA when a window manager sets it, else the screen), the
  // picture keeps its size: the border gives way first, as far as it must;
  // then the frame (the window asks the window manager for none), and the
  // window goes to the work area's top-left corner.
  void ResizeClient(int width, int height);
  void SetFullScreen(bool fullScreen);
  // The own window keeps a border of this many pixels of its background
  // colour at each edge of the client area (not in full screen): pictures
  // are drawn into the rectangle inside it. Other windows have none.
  void SetBorder(int pixels);
  bool ClientSize(int* width, int* height);
  // Handles pending window events; returns false once the user closed the
  // own window, or the X server went away. A close asked for through the
  // window manager (its close button, Alt+F4, a taskbar's close: the
  // WM_DELETE_WINDOW request) hides the own window and calls the handler
  // SetOwnWindowClosedHandler set, once for the window. A window another
  // client destroys is no such close.
  bool ProcessEvents();

  XvSupport QueryXvSupport();
  // Grabs a port and creates an image of the layout and size. False when the
  // server has no such port or the image cannot be made.
  bool CreateXvImage(XvLayout layout, int width, int height);
  bool LockXvImage(XvPlanes* planes);
  // Shows the whole image scaled to the client area inside the border.
  bool PresentXvImage();
  void DestroyXvImage();

  // Shows a bottom-up 24-bit B,G,R bitmap scaled to the client area inside
  // the border (not scaled when it is the bitmap's size).
  bool PresentBgr24(const uint8_t* bits, int width, int height, int pitch);

  // Reads the client area back as top-down R,G,B bytes (tests, screenshots).
  bool ReadBackRgb(std::string* rgb, int* width, int* height);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// What the program does when the user closes an own window (see
// ProcessEvents): called on the thread that handles the window's events (the
// video thread), which may hold locks of its own, so it only asks for a stop
// and returns. Without a handler the window is only hidden.
using OwnWindowClosedHandler = void (*)();
void SetOwnWindowClosedHandler(OwnWindowClosedHandler handler);

// Scales one byte plane (srcW x srcH at srcPitch) to dstW x dstH at dstPitch.
using PlaneScaler = void (*)(uint8_t* dst, int dstW, int dstH, int dstPitch, const uint8_t* src, int srcW,
                             int srcH, int srcPitch);
// The plane scaler of the bitmap path; a higher layer installs the picture
// library's. Until then (and with null) bitmaps are scaled by nearest sample.
void SetBitmapPlaneScaler(PlaneScaler scaler);

// Scales a bottom-up 24-bit B,G,R bitmap into a top-down 32-bit B,G,R,x
// image of another size: each colour plane through the installed plane
// scaler, or by nearest sample with centres aligned when none is installed.
void ScaleBgr24ToBgrx(const uint8_t* src, int srcW, int srcH, int srcPitch, uint8_t* dst, int dstW,
                      int dstH, int dstPitch);

}  // namespace platform
