// The writer's sender: plays a stream file out to the network in real time
// as an encoder would, paced by the packets' time stamps, over UDP (unicast
// or to a multicast group) or TCP (each packet led by its 16-bit length), as
// one or several encoders, with seeded loss, reordering and duplication, and
// answering retransmission requests from its history of sent packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/stream_writer/stream_packets.h"

namespace qvw {

struct SendOptions {
  std::string file;
  std::string host;
  int port = 0;
  bool tcp = false;
  int encoders = 1;
  int firstEncoder = 0;    // encoder k sends as encoder firstEncoder + k
  double loss = 0, reorder = 0, duplicate = 0;
  uint32_t seed = 1;
  bool answerRetransmits = false;
  int sourcePort = 0;       // UDP: encoder k sends from sourcePort + k (0: any)
  std::string interface;    // multicast: the sending interface's address
  double seconds = 0;       // stop after this much stream time (0: the whole file)
  int loops = 1;            // times through the file (0: over and over until --seconds)
  // The encoder start time (metadata tag 48) of this run: given, or taken
  // from the clock when the run starts, as an encoder that starts anew
  // announces a new one.
  std::optional<uint32_t> startTime;
  bool help = false;  // --help (or -h) in place of an option: the usage, nothing else
};

// Parses the arguments after "send"; false with a one-line message. --help
// (or -h) where an option name stands sets help and ends the parsing.
bool ParseSendOptions(const std::vector<std::string>& args, SendOptions* out, std::string* error);
// "       quellvane-writer send FILE.rvxq --to HOST:PORT [--tcp] ...": the
// usage lines of the send command, from the same table of options as the
// parsing, wrapped below 100 columns, each ending in '\n'.
std::string SendUsage();
// What the send command does, as the usage text explains it.
std::string SendDetails();

// The packets of a stream file in file order.
bool ReadStreamFilePackets(const std::string& path, std::vector<Packet>* out, std::string* error);

// The packets of lap `lap` (from 0) of a stream file played over and over,
// as one encoder that goes on sending: the time stamps moved on by lap times
// the file's length in time (its span and one frame), the sequence numbers
// by lap times its packet count, the pictures' numbers by lap times its
// picture count, and the FEC groups made again over the
// renumbered packets (their parity covers the headers) with the FEC mode the
// file's metadata announces. Lap 0 of a file the writer made is the file.
std::vector<Packet> LoopedPackets(const std::vector<Packet>& file, int lap);

// Encoder k's copy of a packet: the header's stream id moved on by k and the
// metadata's encoder start time (tag 48) set to startTime + k (without a
// start time: the file's value + k), so that every encoder is a stream of
// its own to the decoder. FEC parity stays valid for the data a decoder
// rebuilds (the stream id of a rebuilt packet is not used).
Packet EncoderCopy(const Packet& packet, int k, std::optional<uint32_t> startTime = std::nullopt);

// A start time from the clock: the wall clock's milliseconds, 32 bits.
uint32_t StartTimeNow();

// The metadata's buffer size and bit rate as the encoder of these packets
// announces them: the bytes the stream sends in the metadata's delay (one
// second when it names none), and its mean rate. A decoder prebuffers that
// buffer size before it plays after a restart.
void AnnounceSentRate(std::vector<Packet>* packets);

// The packets a retransmission request (0xFB, 7 bytes) asks for, taken from
// history (packets by sequence number as first sent). At most maxPackets.
std::vector<Packet> AnswerRequest(const uint8_t* request, size_t length, const std::vector<Packet>& history,
                                  int maxPackets);

struct SendTotals {
  int sent = 0, lost = 0, reordered = 0, duplicated = 0;
  int requests = 0, resent = 0;
  int reconnects = 0;  // TCP connections made again after the decoder closed one
};

// Runs the send command; prints one line of totals (or one error line) and
// returns the exit code.
int SendCommand(const std::vector<std::string>& args);

}  // namespace qvw
