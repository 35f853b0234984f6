// Shared X11 plumbing of the platform layer's own files (the window device
// and the VR window and graphics connections). Display connections are
// passed as void* so that this header names no X11 type.
#pragma once

namespace platform::x11 {

// XInitThreads, once per process, before the first connection is opened.
void InitThreads();
// Every protocol error of this connection is dropped instead of
// ending the process in Xlib's default handler, until StopToleratingErrors.
// For connections whose windows can be destroyed under them by another
// connection (the VR renderer drawing into the video window).
void TolerateErrors(void* display);
void StopToleratingErrors(void* display);

}  // namespace platform::x11
