// The front panel: a two-line, 16-character display with four keys on a
// serial port (2,400 baud, 8N1), shared by the appliance's applications.
//
// This file holds the panel driver (port, command bytes, custom characters,
// line writes, key polls), the start and release of the panel state, the
// hand-over of the two status lines to the panel and the player window
// (FlushStatusLines), the input status text of the decoder thread
// (UpdateLCDStatus) and the sharing of the panel with the other
// applications (named events and entries of the panel-sharing INI file).
//
// Every panel write returns at once while the port is closed; the status
// lines still move to the shown texts. The locks live for the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "panel/menu_engine.h"
#include "panel/panel_state.h"
#include "foundation/status_lines.h"
#include "platform/serial_port.h"
#include "platform/sync.h"

// ---- panel state

// Set by InitLCD, cleared by ReleaseLCD (the status lines' PanelReady).
inline std::atomic<int>& PanelInitialised = PanelReady;
// The rest of the panel's state is the object Panel (panel/panel_state.h).

// Key codes of the keypad.
enum PanelKey { kKeyNone = 0, kKeyBack = 1, kKeyEnter = 2, kKeyPrevious = 3, kKeyNext = 4 };
// LCDWrite's error codes.
constexpr int kLCDPurgeFailed = 129;
constexpr int kLCDWriteFailed = 130;
constexpr int kLCDShortWrite = 131;

// ---- port and protocol

// Opens the panel's device (closing an open one first). Result: 0 opened,
// 0 also for an empty name (after closing), 1 open failed, 2 reading the
// settings failed, 3 setting them failed, 6 the purge failed.
int OpenLCDPort(const char* device);
void CloseLCDPort();
void ForgetLCDPort();  // marks the port closed without closing it
bool IsLCDPortOpen();
// Thread routine: polls every 400 ms until the port is marked closed.
void WaitLCDPortClosed();
// Writes count bytes; with wantReply reads the 2-byte key reply and returns
// the key (1-4, 0 for none). Returns 0, or 129/130/131 on a port error.
int LCDWrite(const uint8_t* bytes, int count, bool wantReply);
// One read on the port: 0, or 2 when it failed.
int ReadLCDPort(uint8_t* buffer, int count, int* read);
// The key a 2-byte poll reply stands for with the given keypad variant.
int DecodeKeyReply(const uint8_t* reply, int length, int variant);

void SendLCDCommand(uint8_t instruction);
int ReadLCDKey();
void SetLCDEditCursor(int column);
void WriteLCDLine1(const char* text);
void WriteLCDLine2(const char* text);
void WriteLCDText(const char* text);
void ShowLCDLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ShowLCDLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LoadBarGlyphs();
void LoadEditorGlyphs();

// ---- panel state

int InitLCD();
// Releases the panel: stops the keypad loop, clears PanelInitialised, runs
// finalCallback (its result is returned; 1 without one) and closes the port.
// Returns 1 at once when the panel is not initialised.
int ReleaseLCD(int (*finalCallback)() = nullptr);
int ShowShutdownBanner();
int ReleaseLCDWithBanner();
int LeavePanel(int switchPanel, int release);

// Moves the pending status lines to the shown ones and the panel (GUI
// thread, every 500 ms). 1 when a line changed, 0 otherwise (also before
// InitLCD and while the menu owns the panel).
int FlushStatusLines();
// The decoder thread's input status on the status lines, at most every
// 300 ms and only while no packet came for more than 3 s.
void UpdateLCDStatus();

// ---- the keypad loop and the panel device

// Whether this program drives a panel device (the console program does; the
// player window never opens the port). Off by default.
void AllowPanelDevice(bool allow);
// Takes the panel up: InitLCD and, when this program drives a panel device,
// opens the device the setting "LCDPort" names (when the port is closed)
// and starts the keypad loop (when it does not run).
void TakePanel();
// Ends the keypad loop and the sharing thread and waits for them (program end).
void ShutdownPanel();

// ---- panel sharing

// The INI file of the panel sharing ("qvn_panel.ini" in the settings
// folder), its section and the key of an application ("<NAME>_LCD").
std::string PanelSharingFile();
constexpr const char* kPanelSharingSection = "QuellvaneMediaPlayerHD";

// Joins the sharing under the own name; returns the number of peers.
int InitLCDSharing(const char* ownName);
void PanelSharingThread();
void SwitchLCDTo(int release);
int SelectLCDTarget(int itemId);
// Ends the sharing thread and closes the sharing events (program end, tests).
void StopLCDSharing();
