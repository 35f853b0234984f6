/*
 * Plays the packets of a stream file to a network address at the pace of their time stamps, as one
 * or more encoders. SendCommand parses the options, reads the file, replaces the rates its
 * metadata announces and hands the packets to a Sender, which must be opened before it runs. Run
 * gives each encoder its own copy of a packet and passes it through seeded loss, reordering and
 * duplication to the socket. Copies are also kept by sequence number, and Serve answers
 * retransmission requests from them between packets. Later laps are renumbered so that the whole
 * reads as one stream.
 */
#include "tools/sender/sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <thread>

#include "tools/stream_writer/wire_format.h"

namespace qvw {

namespace {

constexpr int kMaxEncoders = 16;
// The count in a request is 16 bits wide; this cap keeps one request from drawing up to 65535
// packets.
constexpr int kMaxResentPerRequest = 256;

// *out is written on success alone. The empty test is needed because strtod leaves end at the
// terminating zero for empty text, and the range test is negated so that NaN fails it too.
bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool ParseInteger(const std::string& text, long lo, long hi, long* out) {
  char* end = nullptr;
  // A value too large for long comes back as the nearest limit of long and so falls outside a
  // narrower range.
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A packet held back to be sent a few packets later (reordering).
struct Held {
  Packet packet;
  int after;  // sent once this many more packets have gone out
};

// One encoder's socket, its history of sent packets by sequence number and
// the packets it holds back.
struct Encoder {
  int socket = -1;
  // One slot for each 16-bit sequence number, so a number indexes it directly without a bounds
  // check. A packet replaces the one sent 65536 numbers earlier, and slots not yet used hold empty
  // packets.
  std::vector<Packet> history = std::vector<Packet>(65536);
  std::deque<Held> held;
};

// Owns one socket per encoder and closes them on destruction, also after a failed Open.
class Sender {
 public:
  Sender(const SendOptions& o) : o_(o), random_(o.seed) {}
  ~Sender() {
    for (Encoder& e : encoders_)
      if (e.socket >= 0) ::close(e.socket);
  }

  // Resolves the host once, as IPv4, and sets up the sockets; a later reconnection uses the same
  // address. On false *error says why, and the sockets made so far are left to the destructor.
  bool Open(std::string* error) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = o_.tcp ? SOCK_STREAM : SOCK_DGRAM;
    if (::getaddrinfo(o_.host.c_str(), nullptr, &hints, &res) != 0 || !res) {
      *error = "cannot resolve " + o_.host;
      return false;
    }
    to_ = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    ::freeaddrinfo(res);
    to_.sin_port = htons(uint16_t(o_.port));
    // The top four bits 1110 (14) mark an IPv4 group address, whose first byte is 224 to 239.
    const bool multicast = (ntohl(to_.sin_addr.s_addr) >> 28) == 14;
    if (multicast && o_.tcp) {
      *error = "--tcp cannot send to the multicast group " + o_.host;
      return false;
    }
    encoders_.resize(size_t(o_.encoders));
    for (int k = 0; k < o_.encoders; k++) {
      Encoder& e = encoders_[size_t(k)];
      e.socket = ::socket(AF_INET, (o_.tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
      if (e.socket < 0) {
        *error = std::string("cannot open a socket: ") + std::strerror(errno);
        return false;
      }
      // Encoder k binds sourcePort + k, so 5000 with three encoders takes 5000, 5001 and 5002.
      // SO_REUSEADDR has to be set before bind to have an effect on it.
      if (o_.sourcePort > 0) {
        const int on = 1;
        ::setsockopt(e.socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(uint16_t(o_.sourcePort + k));
        if (::bind(e.socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
          *error = "cannot bind source port " + std::to_string(o_.sourcePort + k) + ": " + std::strerror(errno);
          return false;
        }
      }
      if (multicast) {
        // A TTL of 1 keeps the group's datagrams on the local network, and loopback lets a
        // receiver on this machine get them.
        const int ttl = 1, loop = 1;
        ::setsockopt(e.socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(e.socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        if (!o_.interface.empty()) {
          in_addr a{};
          if (inet_pton(AF_INET, o_.interface.c_str(), &a) != 1 ||
              ::setsockopt(e.socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) {
            *error = "cannot send multicast on the interface " + o_.interface;
            return false;
          }
        }
      }
      if (o_.tcp && !Connect(e)) {
        *error = "cannot connect to " + o_.host + ":" + std::to_string(o_.port) + ": " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  // Used by Open and by Reconnect. On false errno still holds the cause, which Open puts into its
  // message. TCP_NODELAY lets small frames leave at once instead of waiting to be gathered.
  bool Connect(Encoder& e) {
    if (::connect(e.socket, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) != 0) return false;
    const int on = 1;
    ::setsockopt(e.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
  }

  // A TCP encoder whose connection ends (the decoder restarts) connects
  // again, for up to ten seconds.
  bool Reconnect(Encoder& e) {
    // A socket whose connection ended is not connected a second time: each try closes it and makes
    // a new one, with 100 ms between tries. Run's schedule goes on meanwhile, so packets that fell
    // due during the wait then leave without delay.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      ::close(e.socket);
      e.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (e.socket >= 0 && Connect(e)) {
        totals_.reconnects++;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Sends the laps on schedule. False means that a packet could not be sent over TCP, with the
  // reason in *error; running out of laps or of --seconds is a normal end.
  bool Run(const std::vector<Packet>& file, std::string* error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool first = true, timeUp = false;
    uint64_t t0 = 0, latest = 0;  // time stamps unwrapped: a long loop may pass 2^32 ms
    uint32_t last = 0;
    for (int lap = 0; (o_.loops == 0 || lap < o_.loops) && !timeUp; lap++) {
      // The first lap keeps the file's packets in their stored order, FEC packets included; later
      // laps are rebuilt.
      const std::vector<Packet> packets = lap == 0 ? file : LoopedPackets(file, lap);
      for (const Packet& packet : packets) {
        if (packet.size() < size_t(wire::kHeaderSize)) continue;
        const uint32_t ts = wire::Get32(packet.data() + 4);
        if (first) t0 = latest = ts, last = ts, first = false;
        // Time stamps only move the schedule forward (audio and FEC packets
        // may carry an earlier one than the packet before them).
        if (int32_t(ts - last) > 0) {
          // The unsigned difference survives the wrap of the 32-bit stamp: from 0xFFFFFFF0 to 0x10
          // it is 32, which the signed test above sees as forward.
          latest += ts - last;
          last = ts;
        }
        const uint64_t due = latest - t0;
        // The limit counts stream time, not the clock: with --seconds 2 a packet due at 2000 ms
        // still goes, and one due at 2001 ms ends the run.
        if (o_.seconds > 0 && double(due) > o_.seconds * 1000) {
          timeUp = true;
          break;
        }
        // Counted from the fixed start, so the delay of one packet does not add to the next; a
        // late run catches up by not waiting.
        const Clock::time_point when = start + std::chrono::milliseconds(due);
        for (;;) {
          // Whole milliseconds, rounded towards zero: a remainder of less than one counts as none.
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
          if (left <= 0) break;
          // Serve returns false at once when requests are not answered, and a plain sleep then
          // fills the wait. Otherwise it waits in poll, which a request can end early, so the loop
          // measures the remaining time again.
          if (!Serve(int(left))) std::this_thread::sleep_for(std::chrono::milliseconds(left));
        }
        // A sender that runs behind its schedule answers between packets
        // too: a decoder waits for the answer only so long.
        Serve(0);
        for (int k = 0; k < o_.encoders; k++) {
          Packet copy = EncoderCopy(packet, o_.firstEncoder + k, o_.startTime);
          if (!SendImpaired(size_t(k), copy, error)) return false;
        }
      }
      // Without --seconds an endless loop of a file without time would never
      // wait: such a file plays once.
      if (o_.loops == 0 && o_.seconds <= 0 && latest == t0) break;
    }
    // Packets whose countdown has not run out still go out, so that reordering does not turn into
    // loss at the end.
    for (size_t k = 0; k < encoders_.size(); k++)
      if (!FlushHeld(k, error)) return false;
    // Late requests for the last packets are still answered for a moment.
    if (o_.answerRetransmits && !o_.tcp) {
      // Slices of 50 ms let the half second end close to its time when no request comes.
      const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
      while (Clock::now() < end) Serve(50);
    }
    return true;
  }

  const SendTotals& Totals() const { return totals_; }

 private:
  // A probability of 0 draws no random number, so an impairment that is off leaves the draws of
  // the others as they are. Draws lie below 1, so a probability of 1 hits each packet.
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  bool SendImpaired(size_t k, const Packet& p, std::string* error) {
    Encoder& e = encoders_[k];
    // Stored before the loss is decided, so that a packet dropped here can still be sent on
    // request. Run has already passed over packets too short for a header.
    e.history[wire::Get16(p.data())] = p;
    if (Chance(o_.loss)) {
      totals_.lost++;
      return true;
    }
    if (Chance(o_.reorder)) {
      totals_.reordered++;
      // Held for 1 to 3 packets. The early return leaves the countdowns of other held packets
      // alone; they move when a packet is sent directly.
      e.held.push_back({p, 1 + int(random_() % 3)});
      return true;
    }
    if (!Send(k, p, error)) return false;
    if (Chance(o_.duplicate)) {
      totals_.duplicated++;
      if (!Send(k, p, error)) return false;
    }
    // Packets held back for reordering follow a few packets later.
    for (auto it = e.held.begin(); it != e.held.end();) {
      // With after at 2, the next packet sent directly brings it to 1 and the one behind that to
      // 0, and the held packet follows at once. A duplicated packet counts once.
      if (--it->after > 0) {
        ++it;
        continue;
      }
      // Moved out first because erase destroys the element; erase then yields the iterator to go
      // on with.
      Packet late = std::move(it->packet);
      it = e.held.erase(it);
      if (!Send(k, late, error)) return false;
    }
    return true;
  }

  bool FlushHeld(size_t k, std::string* error) {
    std::deque<Held>& held = encoders_[k].held;
    // Goes out in the order held, whatever the countdowns say.
    while (!held.empty()) {
      Packet late = std::move(held.front().packet);
      held.pop_front();
      if (!Send(k, late, error)) return false;
    }
    return true;
  }

  // Sends one packet with no further impairment. Over UDP the result is true whatever sendto
  // returns; over TCP false means a packet too long for a frame or a connection that could not be
  // restored.
  bool Send(size_t k, const Packet& p, std::string* error) {
    Encoder& e = encoders_[k];
    if (o_.tcp) {
      // TCP frames a packet with a 16-bit length.
      if (p.size() > 0xFFFF) {
        *error = "a packet of " + std::to_string(p.size()) + " bytes does not fit a TCP frame";
        return false;
      }
      std::vector<uint8_t> frame(2);
      wire::Put16(frame.data(), uint32_t(p.size()));
      frame.insert(frame.end(), p.begin(), p.end());
      size_t done = 0;
      // send may take only part of the frame, so the loop goes on from done. MSG_NOSIGNAL turns a
      // broken connection into an error return, where SIGPIPE would by default end the process.
      while (done < frame.size()) {
        const ssize_t n = ::send(e.socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Kept before Reconnect, whose own calls can overwrite errno.
          const int code = errno;
          if (!Reconnect(e)) {
            *error = "the connection to " + o_.host + ":" + std::to_string(o_.port) + " ended (" +
                     std::strerror(code) + ") and could not be made again";
            return false;
          }
          done = 0;  // the frame goes out whole on the new connection
          continue;
        }
        done += size_t(n);
      }
    } else {
      // A datagram the receiver's port refused (it may be restarting) is
      // not an error of the sender.
      ::sendto(e.socket, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    // Duplicates and late packets count here too; answers to requests have their own total.
    totals_.sent++;
    return true;
  }

  // Answers retransmission requests that arrive within timeoutMs; false
  // when there is nothing to wait on.
  bool Serve(int timeoutMs) {
    // False tells Run that no time was spent waiting. A timeout or a failed poll returns true
    // below.
    if (!o_.answerRetransmits || o_.tcp) return false;
    std::vector<pollfd> fds(encoders_.size());
    for (size_t k = 0; k < encoders_.size(); k++) fds[k] = {encoders_[k].socket, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return true;
    for (size_t k = 0; k < encoders_.size(); k++) {
      // A call takes one datagram per encoder; further ones stay in the socket for the next call.
      if (!(fds[k].revents & POLLIN)) continue;
      uint8_t request[64];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      // MSG_DONTWAIT keeps the call from blocking the schedule if the datagram poll reported is
      // gone by now.
      const ssize_t n = ::recvfrom(encoders_[k].socket, request, sizeof request, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 7 || request[0] != wire::kRetransmitRequest) continue;
      totals_.requests++;
      // Each encoder answers from its own history, since its copies can differ from the others'.
      // The packets go to the stream's destination and are not put through loss or reordering
      // again.
      for (const Packet& p : AnswerRequest(request, size_t(n), encoders_[k].history, kMaxResentPerRequest)) {
        ::sendto(encoders_[k].socket, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        totals_.resent++;
      }
    }
    return true;
  }

  SendOptions o_;
  // One generator serves all the encoders, so a run repeats its pattern for the same seed, file
  // and options.
  std::mt19937 random_;
  sockaddr_in to_{};
  std::vector<Encoder> encoders_;
  SendTotals totals_;
};

}  // namespace

namespace {

// A parse in progress: the options, and the --to text that is checked once
// every option is read.
struct SendParse {
  SendOptions* o;
  std::string to;
};

// One entry drives both the parser and the usage text. For a null value ParseSendOptions passes an
// empty string, takes no further argument and ignores what apply returns, so a switch's apply must
// not fail.
struct SendOptionEntry {
  const char* name;   // "--encoders"
  const char* value;  // what the usage text shows for its value; null for a switch
  bool needed;        // shown without brackets in the usage text
  // Takes the value (empty for a switch) into *p; false with *error naming
  // what the option takes.
  bool (*apply)(const std::string& name, const std::string& value, SendParse* p, std::string* error);
};

// Returns false in all cases, so a caller can return it directly or put it behind ||.
bool Refuse(std::string* error, const std::string& what, const std::string& value) {
  *error = what + " (got \"" + value + "\")";
  return false;
}

// A probability from 0 to 1 into *out; false with *error naming what option
// `name` takes.
bool TakeProbability(const std::string& name, const std::string& value, double* out, std::string* error) {
  return ParseNumber(value, 0, 1, out) || Refuse(error, name + " takes a probability from 0 to 1", value);
}

// The options in the order the usage text shows them; --to is needed.
const std::vector<SendOptionEntry>& SendOptionTable() {
  // Built at the first call and kept, so the pointers FindSendOption returns into it stay valid.
  static const std::vector<SendOptionEntry> table = {
      {"--to", "HOST:PORT", true,
       [](const std::string&, const std::string& v, SendParse* p, std::string*) {
         p->to = v;
         return true;
       }},
      {"--tcp", nullptr, false,
       [](const std::string&, const std::string&, SendParse* p, std::string*) {
         p->o->tcp = true;
         return true;
       }},
      {"--encoders", "N", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         if (!ParseInteger(v, 1, kMaxEncoders, &n))
           return Refuse(error, "--encoders takes a count from 1 to " + std::to_string(kMaxEncoders), v);
         p->o->encoders = int(n);
         return true;
       }},
      {"--first-encoder", "K", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         // EncoderCopy adds this number to a header byte, where sums above 255 wrap.
         if (!ParseInteger(v, 0, 255, &n)) return Refuse(error, "--first-encoder takes a number from 0 to 255", v);
         p->o->firstEncoder = int(n);
         return true;
       }},
      {"--loss", "P", false,
       [](const std::string& a, const std::string& v, SendParse* p, std::string* error) {
         return TakeProbability(a, v, &p->o->loss, error);
       }},
      {"--reorder", "P", false,
       [](const std::string& a, const std::string& v, SendParse* p, std::string* error) {
         return TakeProbability(a, v, &p->o->reorder, error);
       }},
      {"--duplicate", "P", false,
       [](const std::string& a, const std::string& v, SendParse* p, std::string* error) {
         return TakeProbability(a, v, &p->o->duplicate, error);
       }},
      {"--seed", "S", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         if (!ParseInteger(v, 0, 0x7FFFFFFF, &n)) return Refuse(error, "--seed takes a number", v);
         p->o->seed = uint32_t(n);
         return true;
       }},
      {"--answer-retransmits", nullptr, false,
       [](const std::string&, const std::string&, SendParse* p, std::string*) {
         p->o->answerRetransmits = true;
         return true;
       }},
      {"--source-port", "PORT", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         if (!ParseInteger(v, 1, 65535, &n)) return Refuse(error, "--source-port takes a port from 1 to 65535", v);
         p->o->sourcePort = int(n);
         return true;
       }},
      {"--interface", "ADDR", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         in_addr x{};
         // Parsed here to check its form; Open parses the stored text again.
         if (inet_pton(AF_INET, v.c_str(), &x) != 1) return Refuse(error, "--interface takes a dotted IPv4 address", v);
         p->o->interface = v;
         return true;
       }},
      {"--loop", "N", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         if (!ParseInteger(v, 0, 1000000, &n))
           return Refuse(error, "--loop takes a count of times through the file, 0 for over and over", v);
         p->o->loops = int(n);
         return true;
       }},
      {"--seconds", "S", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         // The lower bound lies above 0 because Run takes 0 as no limit.
         return ParseNumber(v, 0.001, 1e6, &p->o->seconds) || Refuse(error, "--seconds takes a duration in seconds", v);
       }},
      {"--start-time", "T", false,
       [](const std::string&, const std::string& v, SendParse* p, std::string* error) {
         long n = 0;
         if (!ParseInteger(v, 0, 0xFFFFFFFFL, &n))
           return Refuse(error, "--start-time takes a number from 0 to 4294967295", v);
         // The option sets an optional, so an announced time of 0 differs from no --start-time at
         // all.
         p->o->startTime = uint32_t(n);
         return true;
       }},
  };
  return table;
}

const SendOptionEntry* FindSendOption(const std::string& name) {
  for (const SendOptionEntry& e : SendOptionTable())
    if (name == e.name) return &e;
  return nullptr;
}

}  // namespace

std::string SendDetails() {
  return "  send    plays a stream file out in real time as an encoder would, to HOST:PORT over UDP\n"
         "          (a multicast group too, sent on --interface) or --tcp, as N encoders, with seeded\n"
         "          loss, reordering and duplication; --answer-retransmits answers the decoder's\n"
         "          retransmission requests. --loop N plays the file N times as one stream that goes\n"
         "          on (0: over and over); --seconds S stops after S seconds of the stream; --start-time T\n"
         "          announces T as the encoder's start time (default: a new one from the clock, as an\n"
         "          encoder that starts anew).\n";
}

std::string SendUsage() {
  // The line begins with seven spaces because SendCommand cuts the first six and prints "usage:"
  // in their place.
  std::string text, line = "       quellvane-writer send FILE.rvxq";
  for (const SendOptionEntry& e : SendOptionTable()) {
    std::string item = std::string(e.name) + (e.value ? std::string(" ") + e.value : "");
    if (!e.needed) item = "[" + item + "]";
    // An option stays whole with its value and brackets: if it and the space before it would pass
    // 99 columns, it opens a new line.
    if (line.size() + 1 + item.size() > 99) {
      text += line + "\n";
      line = "        ";
    }
    line += " " + item;
  }
  return text + line + "\n";
}

// Reads the arguments in order, then checks what depends on several options. o->file must come in
// empty, as a filled one counts as a file already given; on false *o may be partly filled.
bool ParseSendOptions(const std::vector<std::string>& args, SendOptions* o, std::string* error) {
  SendParse parse{o, std::string()};
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Help ends the parse with true and without the later checks, so the caller must look at
      // help before it uses the other options.
      o->help = true;
      return true;
    }
    const SendOptionEntry* e = FindSendOption(a);
    if (e && !e->value) {
      e->apply(a, std::string(), &parse, error);
      continue;
    }
    // Whatever does not begin with two dashes is the file, a word such as -x included.
    if (a.rfind("--", 0) != 0) {
      if (!o->file.empty()) {
        *error = "send takes one stream file (got \"" + o->file + "\" and \"" + a + "\")";
        return false;
      }
      o->file = a;
      continue;
    }
    // Tested before the unknown name below, so an unknown option in last place is reported as
    // lacking a value.
    if (i + 1 >= args.size()) {
      *error = "option " + a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    if (!e) {
      *error = "unknown option " + a;
      return false;
    }
    if (!e->apply(a, v, &parse, error)) return false;
  }
  const std::string& to = parse.to;
  if (o->file.empty()) {
    *error = "send needs a stream file";
    return false;
  }
  // The last colon divides host and port; one in first place would leave the host empty.
  const size_t colon = to.rfind(':');
  if (to.empty() || colon == std::string::npos || colon == 0) {
    *error = "send needs --to HOST:PORT (got \"" + to + "\")";
    return false;
  }
  long port = 0;
  if (!ParseInteger(to.substr(colon + 1), 1, 65535, &port)) {
    *error = "--to " + to + ": the port must be from 1 to 65535";
    return false;
  }
  o->host = to.substr(0, colon);
  o->port = int(port);
  // Left until here because --encoders may follow --source-port. Source port 65530 leaves room for
  // six encoders, up to 65535, and seven are refused.
  if (o->sourcePort > 0 && o->sourcePort + o->encoders - 1 > 65535) {
    *error = "--source-port " + std::to_string(o->sourcePort) + " leaves no port for encoder " +
             std::to_string(o->encoders - 1);
    return false;
  }
  if (o->tcp && o->answerRetransmits) {
    *error = "--answer-retransmits needs UDP: TCP loses nothing to answer";
    return false;
  }
  return true;
}

// The file is a 12-byte header that begins with RVXQ, then records of the byte 0xB6, a 32-bit
// length and the packet. On false *out may hold the records read before the error.
bool ReadStreamFilePackets(const std::string& path, std::vector<Packet>* out, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[12];
  if (std::fread(header, 1, sizeof header, f) != sizeof header || std::memcmp(header, "RVXQ", 4) != 0) {
    std::fclose(f);
    *error = path + " is not a stream file";
    return false;
  }
  out->clear();
  for (;;) {
    uint8_t lead[5];
    const size_t got = std::fread(lead, 1, sizeof lead, f);
    if (got == 0) break;
    // A lead of one to four bytes gives length 0 instead of a number made from bytes that were not
    // read, and is refused below.
    const uint32_t length = got == sizeof lead ? wire::Get32(lead + 1) : 0;
    // The length is bounded before the packet is allocated, and the lower bound gives later code a
    // complete header in each packet.
    if (got != sizeof lead || lead[0] != 0xB6 || length < uint32_t(wire::kHeaderSize) ||
        length > uint32_t(wire::kMaxPacket)) {
      std::fclose(f);
      *error = path + ": bad record after " + std::to_string(out->size()) + " packets";
      return false;
    }
    Packet p(length);
    if (std::fread(p.data(), 1, length, f) != length) {
      std::fclose(f);
      *error = path + ": the last record is cut short";
      return false;
    }
    out->push_back(std::move(p));
  }
  std::fclose(f);
  if (out->empty()) {
    *error = path + " holds no packets";
    return false;
  }
  return true;
}

namespace {
// Where a picture packet's payload holds the picture's number and the
// packet's index within the picture.
constexpr int kPictureNumberByte = 10;
// An index of 0 marks a picture's first packet, by which LoopedPackets counts the pictures.
constexpr int kPictureIndexByte = 12;
}  // namespace

// Makes the packets of a later lap: the data packets in sequence order, with time stamps, sequence
// numbers and picture numbers moved on. FEC packets have to be made again because these moves
// change the data they cover. The result is empty when the file holds no data packet.
std::vector<Packet> LoopedPackets(const std::vector<Packet>& file, int lap) {
  // The data packets in the order they were numbered (the sequence numbers
  // unwrapped), each with its place; FEC packets are made again.
  struct Numbered {
    int64_t sequence;
    size_t index;
  };
  std::vector<Numbered> order;
  FecConfig fec;
  bool haveFec = false, haveTime = false;
  int64_t sequence = 0;
  uint16_t previous = 0;
  uint32_t firstTs = 0, lastTs = 0;
  std::vector<uint32_t> times;
  // Each lap moves the picture numbers on by this count: with 300 pictures, number 10 becomes 310
  // in lap 1, which is 54 in 8 bits.
  int pictures = 0;  // picture packets with index 0: one a picture
  for (size_t i = 0; i < file.size(); i++) {
    const Packet& p = file[i];
    if (p.size() < size_t(wire::kHeaderSize)) continue;
    const uint16_t s = wire::Get16(p.data());
    const uint32_t ts = wire::Get32(p.data() + 4);
    if (!haveTime) {
      sequence = s;
      firstTs = lastTs = ts;
      haveTime = true;
    } else {
      // The signed 16-bit step unwraps the number: 2 after 65535 adds 3, and 10 after 12 takes 2
      // off.
      sequence += int16_t(uint16_t(s - previous));
    }
    previous = s;
    if (int32_t(ts - lastTs) > 0) lastTs = ts;
    const uint8_t type = p[3];
    // Left out only after previous is updated, so the step to the next packet is measured from
    // this one.
    if (type == wire::kFecErasure || type == wire::kFecXor) continue;
    times.push_back(ts - firstTs);
    if (wire::IsVideoType(wire::CurrentType(type)) &&
        p.size() > size_t(wire::kHeaderSize + kPictureIndexByte) && p[wire::kHeaderSize + kPictureIndexByte] == 0)
      pictures++;
    if (type == wire::kMetadata && !haveFec && p.size() >= size_t(wire::kHeaderSize + 10)) {
      const uint8_t* f = p.data() + wire::kHeaderSize + 6;
      // The first metadata packet that is long enough sets the FEC for the whole lap. Modes other
      // than 1 and 2 count as none, as does a K of 0; M is read in mode 2 and is 1 otherwise.
      fec.Mode = f[0] == 1 || f[0] == 2 ? f[0] : 0;
      fec.K = f[1];
      fec.M = f[0] == 2 ? f[2] : 1;
      fec.Shuffle = std::max<int>(1, f[3]);
      if (fec.K < 1) fec.Mode = 0;
      haveFec = true;
    }
    order.push_back({sequence, i});
  }
  if (order.empty()) return {};
  // A stable sort keeps packets that repeat a number in their file order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Numbered& a, const Numbered& b) { return a.sequence < b.sequence; });
  // One lap lasts the file's span and one frame (the mean step between the
  // distinct time stamps).
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const uint32_t span = lastTs - firstTs;
  // Stamps 0, 40 and so on to 3960 are 100 distinct values: 3960 / 99 = 40, so a lap lasts 4000
  // ms. Without the added frame the next lap would begin on the last stamp of this one. A file
  // with a single stamp gets 40 ms.
  const uint32_t frame = times.size() > 1 ? std::max<uint32_t>(1, span / uint32_t(times.size() - 1)) : 40;
  const uint32_t shift = uint32_t(int64_t(lap) * (span + frame));
  // A lap moves the numbers on by the file's packet count, FEC packets included: from 5 with 1000
  // packets, lap 2 begins at 2005.
  const uint16_t first = uint16_t(wire::Get16(file[order.front().index].data()) + uint32_t(lap) * uint32_t(file.size()));

  StreamPacketizer packetizer(file[order.front().index][2], fec, first);
  std::vector<Packet> out;
  auto take = [&] {
    for (Packet& p : packetizer.Take()) out.push_back(std::move(p));
  };
  for (const Numbered& n : order) {
    const Packet& p = file[n.index];
    const uint32_t ts = wire::Get32(p.data() + 4) + shift;
    if (p[3] == wire::kMetadata) {
      // Metadata stands outside the groups, as the writer sends it.
      packetizer.Flush();
      take();
      Packet meta = p;
      // The number is asked for after Flush, so that the open group's packets have theirs, and
      // Skip then reserves it so that the next packet does not get the same one.
      wire::Put16(meta.data(), packetizer.NextSequence());
      wire::Put32(meta.data() + 4, ts);
      packetizer.Skip(1);
      out.push_back(std::move(meta));
      continue;
    }
    std::vector<uint8_t> payload(p.begin() + wire::kHeaderSize, p.end());
    // The pictures' 8-bit numbers go on from the lap before, as an
    // encoder's do.
    if (wire::IsVideoType(wire::CurrentType(p[3])) &&
        payload.size() > size_t(kPictureNumberByte))
      payload[kPictureNumberByte] = uint8_t(payload[kPictureNumberByte] + lap * pictures);
    packetizer.Add(p[3], ts, payload.data(), payload.size());
    take();
  }
  // Closes the last group, so that what it still holds reaches the lap.
  packetizer.Flush();
  take();
  return out;
}

uint32_t StartTimeNow() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits of the milliseconds, which wrap about every 49.7 days.
  return uint32_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Adds k to header byte 2 and to the start time in the metadata; the sequence number and time
// stamp stay as they were.
Packet EncoderCopy(const Packet& packet, int k, std::optional<uint32_t> startTime) {
  Packet p = packet;
  if ((k == 0 && !startTime) || p.size() < size_t(wire::kHeaderSize)) return p;
  // Wraps as a byte: 250 with k = 10 becomes 4.
  p[2] = uint8_t(p[2] + k);
  // Metadata: the tag list follows 10 payload bytes, the 0x12 0x34 marker
  // and the version.
  if (p[3] != wire::kMetadata || p.size() < size_t(wire::kHeaderSize + 13)) return p;
  uint8_t* payload = p.data() + wire::kHeaderSize;
  const size_t n = p.size() - wire::kHeaderSize;
  if (payload[10] != 0x12 || payload[11] != 0x34) return p;
  // An entry is a tag byte, a size byte and that many bytes of value. The walk needs two bytes to
  // read an entry's head, and it stops at tag 0 or at an entry that would run past the payload.
  for (size_t at = 13; at + 2 <= n;) {
    const uint8_t tag = payload[at], size = payload[at + 1];
    if (tag == 0 || at + 2 + size > n) break;
    // Adding k sets the encoders' start times apart: 5000 becomes 5002 for encoder 2. Without
    // startTime the file's own value is raised by k.
    if (tag == 48 && size >= 4)
      wire::Put32(payload + at + 2, (startTime ? *startTime : wire::Get32(payload + at + 2)) + uint32_t(k));
    at += 2 + size;
  }
  return p;
}

// Replaces the rates in the metadata by those measured over the file. It has to run before
// Sender::Run, which sends these packets and builds the later laps from them.
void AnnounceSentRate(std::vector<Packet>* packets) {
  uint64_t bytes = 0;
  uint32_t first = 0, last = 0;
  bool any = false;
  for (const Packet& p : *packets) {
    if (p.size() < size_t(wire::kHeaderSize)) continue;
    const uint32_t ts = wire::Get32(p.data() + 4);
    if (!any) first = last = ts, any = true;
    if (int32_t(ts - last) > 0) last = ts;
    bytes += p.size();
  }
  const uint32_t span = last - first;
  // A very short span would give a meaningless rate, and a span of 0 would divide by zero; the
  // metadata then stays as it was.
  if (!any || span < 100) return;
  const double perSecond = double(bytes) * 1000.0 / span;
  for (Packet& p : *packets) {
    if (p.size() < size_t(wire::kHeaderSize + 6) || p[3] != wire::kMetadata) continue;
    uint8_t* payload = p.data() + wire::kHeaderSize;
    const int delay = wire::Get16(payload + 2);
    const double seconds = delay > 0 ? delay / 100.0 : 1.0;
    // Kilobytes over the delay, which is in hundredths of a second with 0 taken as one second,
    // then kilobits per second. At 125000 bytes per second and a delay of 200 these are 250000 /
    // 1024, rounded to 244, and 1000. The clamp keeps both above 0 and within 16 bits.
    wire::Put16(payload, uint32_t(std::clamp(perSecond * seconds / 1024.0 + 0.5, 1.0, 65535.0)));
    wire::Put16(payload + 4, uint32_t(std::clamp(perSecond * 8 / 1000.0 + 0.5, 1.0, 65535.0)));
  }
}

// Bytes 1 and 2 of a request hold the first number wanted, bytes 3 and 4 the count. The history
// needs all 65536 slots because a number indexes it unchecked.
std::vector<Packet> AnswerRequest(const uint8_t* request, size_t length, const std::vector<Packet>& history,
                                  int maxPackets) {
  std::vector<Packet> out;
  if (length < 7 || request[0] != wire::kRetransmitRequest || history.size() < 65536) return out;
  const uint16_t first = wire::Get16(request + 1);
  const int count = std::min<int>(wire::Get16(request + 3), maxPackets);
  for (int i = 0; i < count; i++) {
    // The numbers wrap: first 65534 with count 4 asks for 65534, 65535, 0 and 1.
    const Packet& p = history[uint16_t(first + i)];
    // Slots that were never filled are left out, so the answer can be shorter than the count.
    if (p.size() >= size_t(wire::kHeaderSize) && wire::Get16(p.data()) == uint16_t(first + i)) out.push_back(p);
  }
  return out;
}

int SendCommand(const std::vector<std::string>& args) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "quellvane-writer: %s\n", message.c_str());
    return 1;
  };
  SendOptions o;
  std::string error;
  if (!ParseSendOptions(args, &o, &error)) return fail(error);
  if (o.help) {
    // The usage lines begin as the continuation of the stream command's.
    std::printf("usage:%s%s", SendUsage().substr(6).c_str(), SendDetails().c_str());
    return 0;
  }
  std::vector<Packet> packets;
  if (!ReadStreamFilePackets(o.file, &packets, &error)) return fail(error);
  AnnounceSentRate(&packets);
  // Chosen once, before the Sender takes the options, so that all laps announce the same start
  // time and do not look like an encoder starting anew.
  if (!o.startTime) o.startTime = StartTimeNow();
  Sender sender(o);
  if (!sender.Open(&error) || !sender.Run(packets, &error)) return fail(error);
  const SendTotals& t = sender.Totals();
  std::printf(
      "sent %d packets to %s:%d as %d encoder(s): %d lost, %d reordered, %d duplicated; %d retransmission "
      "requests answered with %d packets; %d reconnections\n",
      t.sent, o.host.c_str(), o.port, o.encoders, t.lost, t.reordered, t.duplicated, t.requests, t.resent,
      t.reconnects);
  std::fflush(stdout);
  return 0;
}

}  // namespace qvw
