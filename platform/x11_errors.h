// Shared X11 plumbing of the platform layer's own files (the window device
// and the VR window and graphics connections). Display connections are
// passed as void* so that this header names no X11 type.
#pragma once

namespace platform::x11 {

// XInitThreads and the process's X error handler, once per process, before
// the first connection is opened. The handler never ends the process: an
// error no trap or tolerating connection expects (a window of ours that
// another client destroyed) is written to standard error, the first one
// only, and the program carries on.
void InitThreads();
// Every protocol error of this connection is dropped instead of
// ending the process in Xlib's default handler, until StopToleratingErrors.
// For connections whose windows can be destroyed under them by another
// connection (the VR renderer drawing into the video window).
void TolerateErrors(void* display);
void StopToleratingErrors(void* display);

}  // namespace platform::x11
