// Shared X11 plumbing of the platform layer's own files (the window device,
// the window layer's toolkit connection, the VR window and graphics
// connections). Display connections are passed as void* so that this
// header names no X11 type.
#pragma once

#include <string>

namespace platform::x11 {

// XInitThreads and the process's X error handlers, once per process, before
// the first connection is opened. The protocol error handler never ends the
// process: an error no trap or tolerating connection expects (what is still
// asked of a window of ours that another client destroyed) is written to
// standard error, the first one only, and the request is dropped; what the
// program then does is up to it (the window's owner closes as at any close).
void InitThreads();

// Opens a connection to the display DISPLAY names (null when none opens),
// after InitThreads. Every connection the program makes is opened here, so
// that the loss of its server is taken as below and not by Xlib, which would
// end the process at once while its other threads still run.
void* OpenConnection();

// A connection whose server goes away (the X server ended, its socket
// broke) no longer ends the process: each of its calls fails from then on
// (the one that met the loss returns with the connection's locks as it took
// them, so that a call another thread makes at that moment fails as well
// instead of finding them unbalanced), and the first such loss in the
// process calls the handler set here, once,
// on the thread that met it, with the display's name. The handler asks the
// program to stop and returns (it may not wait for the thread that calls
// it, nor take a lock that thread may hold). Without a handler the loss is
// written to standard error.
// Closes a connection OpenConnection made.
void CloseConnection(void* display);
// True once this connection's server went away. Its callers make no more
// requests on it but closing it: each would only be queued, and once Xlib's
// request buffer is full, complained of on standard error.
bool ConnectionLost(void* display);

using DisplayLostHandler = void (*)(const char* displayName);
void SetDisplayLostHandler(DisplayLostHandler handler);
// True once a connection of the process has lost its server; the name of
// its display (as Xlib gives it, e.g. ":81") in *name.
bool DisplayLost(std::string* name = nullptr);

// Every protocol error of this connection is dropped instead of
// ending the process in Xlib's default handler, until StopToleratingErrors.
// For connections whose windows can be destroyed under them by another
// connection (the VR renderer drawing into the video window).
void TolerateErrors(void* display);
void StopToleratingErrors(void* display);

}  // namespace platform::x11
