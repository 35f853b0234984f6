// The IP input: the receiving sockets of the decoder's interfaces (UDP
// unicast or multicast, or a TCP listener with its clients), the
// reliable-IP back channel to the encoder and the receive callbacks that
// the receive threads call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr int kMaxTcpClients = 100;
constexpr int kTcpClientBufferSize = 8000;
constexpr int kTcpListenBacklog = 24;
// TCP: the playing client keeps its role while it sends a packet at least
// this often; with the table full, a client silent this long makes room.
constexpr int kTcpPlayingHoldMs = 5000;
// A client whose frames carry this many bytes without a transport packet
// (frames shorter than a packet header) is closed.
constexpr int kTcpBytesWithoutPacketLimit = 65536;
constexpr int kIpTextSize = 100;

// What the IP input holds open. Sockets are -1 when not open.
struct IpInputState {
  int PrimarySocket = -1;
  int SecondSocket = -1;
  char DecoderAddress[kIpTextSize] = "";
  char SecondDecoderAddress[kIpTextSize] = "";
  char PrimaryGroup[kIpTextSize] = "";
  char SecondGroup[kIpTextSize] = "";
  bool Tcp = false;
  uint32_t ServerAddress = 0;  // stream server (server mode), as received; 0 none
  int ServerPort = 0;
  int Port = 0;  // the port the primary socket is bound to
};
// A copy of the current state (tests).
IpInputState CurrentIpInput();

// Opens the IP input: group (empty for unicast), second group (dual-interface
// mode), port, and the encoder's address for reliable IP ("host" or
// "host:port"; port 1770 when none is given; empty for none). 1 on success.
int InitIpTransport(const char* group, const char* secondGroup, int port, const char* encoderAddress);
// Opens one receiving socket bound to the port on every interface, joining
// the group on the interface address when one is given. -1 on failure.
int OpenSocket(const char* interfaceAddress, const char* group, int port);
// Closes every socket of the IP input, ends the TCP accept threads and
// closes their clients. Returns 0.
int CloseIpLayer();

// A restart of the decoder for a change of the stream keeps the UDP socket
// of a plain (not server-mode) input open: what the encoder sends while the
// decoder restarts waits in the socket instead of being lost, and the next
// start takes the socket when it opens the same port and group on the same
// address (any other start closes it). The datagram that announced the
// change, read by the start that stopped, is kept too and is the next
// start's first; the datagrams waiting in the socket follow it.
// KeepIpInputForRestart closes the rest of the input as CloseIpLayer does;
// false (everything closed) when there is no socket it may keep.
bool KeepIpInputForRestart();
// Keeps one datagram of the primary socket (the callback buffer: its bytes,
// then its source address and port) for the next start. Refused (false)
// when no input is open or the length does not fit the buffer.
bool KeepDatagramForNextStart(const uint8_t* buffer, int length);
// The same for a packet handed over with its source address and port.
bool KeepPacketForNextStart(const uint8_t* packet, int length, uint32_t sourceAddress, uint16_t sourcePort);
// Whether the input is a plain UDP socket (no TCP, stream server or second
// input), whose datagrams a start may keep for the next.
bool PrimaryInputKeepsDatagrams();
// While a start shows what it received of a stream that changed: reads the
// next datagram that arrives on that socket (waiting up to 100 ms) and
// keeps it for the next start; returns its length, 0 when none came, -1
// when the input keeps nothing (nothing is read then).
int KeepArrivingDatagramForNextStart(uint8_t* buffer);
// Whether match(bytes, length) holds for one of the datagrams kept for the
// next start, oldest first (it stops at the first that does).
bool AnyKeptDatagram(const std::function<bool(const uint8_t*, int)>& match);
// Closes a kept socket and drops a kept datagram.
void CloseKeptIpInput();
// Whether a socket is kept for the next start (tests).
bool IpInputKept();

// The receive callbacks (the buffer holds kCallbackBufferSize bytes).
int ReceivePrimary(uint8_t* buffer);
int ReceiveSecondary(uint8_t* buffer);
// Reads from one socket: a UDP datagram through the stream table. In TCP
// mode the callbacks hand out the frames of the one playing client (the
// first whose frame holds a packet while none plays; the others' frames are
// read and dropped), reading every client that has data; a socket that is
// not a client gives 0.
int ReceiveIpPacket(int socket, uint8_t* buffer);
// Accept thread body of a listening socket; ends when the socket is closed.
// With kMaxTcpClients connected, a new client replaces the longest silent
// one (silent for kTcpPlayingHoldMs, never the playing one), or is refused.
void AcceptTcpClients(int listeningSocket);
// Connected TCP clients (tests).
int TcpClientCount();
// Whether an accept thread runs (tests).
bool TcpAcceptRunning();

// "N/A", or the first IPv4 address of the local host name, dotted.
int GetLocalHostIp(char* text, size_t size);
// Prints the failed function and the system's text of the error code.
void FormatSocketError(const char* function, int code);
// Ends the process at once with exit code 0, whatever other threads are
// doing: the console streams are flushed, no exit handler or destructor of
// static objects runs. Nothing in the decoder calls it (a failing accept no
// longer ends the process; the accept thread reports it and goes on).
[[noreturn]] void ExitProcessNow();
// The local IPv4 addresses the input may use, in order: those of the host
// name that a local interface holds, else every interface's (loopback last).
// Writes up to max dotted texts of kIpTextSize bytes; returns the count.
int LocalInterfaceAddresses(char (*out)[kIpTextSize], int max);

// Steps of server mode that the stream-server client fills in: the connect
// request at the end of each receive call on the socket the call serves,
// and the close requests, on the primary socket, when the IP input closes.
// Empty while null.
struct ServerModeSteps {
  bool (*connectRequest)(int socket) = nullptr;
  void (*stopServerStream)(int socket) = nullptr;
};
extern ServerModeSteps ServerModeStepsInUse;
