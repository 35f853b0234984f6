// Opening and closing the transport's input: buffers, locks and threads of
// the receive path.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "transport/transport_context.h"

constexpr int kTransportNone = -1;
constexpr int kTransportIp = 1;
constexpr int kTransportWan = 2;
constexpr int kTransportFile = 3;
constexpr int kStreamFileHeaderSize = 12;

// Network input parameters (reserved for the IP input).
struct IpInputParams {
  char MulticastGroup[100];
  char SecondInterface[100];
  char EncoderAddress[100];
  int Port;
};

// T1/E1 input parameters.
struct WanInputParams {
  int E1;  // 0 T1, 1 E1
};

// Socket layer start-up: 0 when this process can make an IPv4 socket, else
// the error (errno) that kept it from making one.
int SocketsStartup();
int InitTransport();
// Why this start's input cannot be opened, in one line, when starting again
// cannot help (a port that cannot be bound, an input this build lacks, a
// multicast group over TCP); empty otherwise. InitTransport clears it.
std::string InputFailure();
void SetInputFailure(const std::string& why);
int StartTransport(int kind, const void* argument);
void Transport_Close();
int64_t TransportTime(int64_t* out);

// The open stream file (null for network input) and its picture size.
struct StreamFile;
StreamFile* OpenStreamFile();

// Registers the receive-state resets of the parser, the metadata and the
// standard switch with ResetReceiveState (done by StartTransport; at most
// once each).
void AddTransportResetHooks();

// Threads tell the transport they have ended (they clear their handle).
void CheckStackThreadEnded();
void ReceiveThreadEnded(int which);  // 0 = A, 1 = B
// Whether each thread is still running (tests).
bool CheckStackThreadRunning();
bool ReceiveThreadRunning(int which);
