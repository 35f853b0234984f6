// Server mode: instead of waiting for an encoder, the decoder asks a stream
// server for the stream. While the IP input runs, a connect request with the
// user's login goes to the server every three seconds; when playback ends,
// close requests ask the server to stop sending.
//
// The requests are single UDP datagrams to the stream server address:
// "QUELLVANE_TRANSPORT_CLIENT_REQUEST", followed (when a login and a
// password are set) by the enciphered login message the server reads.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

constexpr char kClientRequestPrefix[] = "QUELLVANE_TRANSPORT_CLIENT_REQUEST";
constexpr uint32_t kServerRequestPeriodMs = 3000;
constexpr int kCloseRequestRepeats = 16;
// Longest value carried to the server (as the command line keeps them).
constexpr size_t kServerValueMax = 1023;

// What the requests carry, each as given on the command line ("/s_login",
// "/s_pass", "/rep", "/net1" ... "/s_cwnd_psize"); fid is never set and goes
// out empty. The password stays in memory and is never written anywhere.
struct ServerRequestValues {
  std::string login, password;
  std::string rep, net1, net2, net3, fid, proto, ack_to, snd_to, cwnd, cwnd_min, cwnd_max, psize;
};

// Turns server mode on (a non-empty address) or off (empty address). The
// address is a dotted IPv4 address; values longer than kServerValueMax are
// cut. Safe to call while requests are being sent.
void SetStreamServer(const char* address, int port, const ServerRequestValues& values);
void ClearStreamServer();
// The address text ("" when server mode is off) and the port.
std::string StreamServerAddressText();
int StreamServerPortNumber();
// The server's socket address; false when the address is not dotted IPv4.
bool StreamServerSocketAddress(sockaddr_in* out);

// The password digest the server compares: the password itself when it
// already is 32 lower-case hex digits, else its MD5 in hex.
std::string ServerPasswordDigest(const std::string& password);
// The request bodies (plain XML, before enciphering).
std::string BuildConnectRequestBody(const ServerRequestValues& values);
std::string BuildCloseRequestBody(const ServerRequestValues& values);
// The whole datagram for a body: the prefix, then the enciphered login
// message when login and password are both set, else the prefix alone.
std::string BuildClientRequest(const std::string& body, const ServerRequestValues& values);

// Runs at the end of each receive call of the IP input: in server mode
// (address and port set) sends a connect request when more than three
// seconds passed since the last one (the first call always sends). socketFd
// is the socket the call serves, so that the stream comes back to it; -1
// sends from a socket of this module. Returns true when a request was sent.
bool ServerConnectRequestStep(int socketFd);
// One close request (only with login and password set).
void SendCloseRequest(int socketFd = -1);
// When the IP layer closes in connect-to-server mode (server set, settings
// DisableAnyPort 0 and RandomizeUDP non-zero): sixteen close requests, once
// per connect request sent since the last stop (nothing to close otherwise).
void StopServerStream(int socketFd = -1);
// Closes this module's own socket (opened on first use).
void CloseServerRequestSocket();
