// The reliable-IP back channel: retransmission requests go by UDP to the
// encoder's port (1770 by default).
#pragma once

#include <cstdint>

constexpr int kDefaultEncoderPort = 1770;

// Opens the channel towards address:port (dotted IPv4 or host name): a UDP
// socket bound to any local address and port.
// Returns 1 on success, 0 (logged) on failure.
int OpenReliableChannel(const char* address, int port);
void CloseReliableChannel();
// Sends one datagram to the encoder; returns the bytes sent, 0 without an
// open channel, -1 when the send fails.
int SendReliable(const uint8_t* bytes, int length);
