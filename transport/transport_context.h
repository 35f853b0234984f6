// The receive path's state in one object per start of the transport: the
// jitter depths and FEC figures of the stream, the jitter buffer's
// bookkeeping, the frame ring, the metadata's values and the reader's
// figures, the link statistics' rates and the inputs' flags. The members keep the names the
// rest of the system knows them by.
//
// Each start (StartTransport) makes a new context and hands it to every
// thread it starts; such a thread binds it for its lifetime
// (TransportContextScope), so a thread of an earlier start that is still
// ending works on its own start's context, never on the next one's. Rx()
// returns the calling thread's bound context, and on a thread with none (the
// decoder thread, the control and status threads, the outputs, tests) the
// current start's context: the last one made, or one made on first use
// before any start. A context is freed once its start is over and its last
// thread has let go; the one before the current start is kept until the
// next start as well, so that a thread without a binding that read Rx() just
// before a start never finds its object gone.
//
// What outlives a start lives in the process's ReceiveProcessValues and is
// reached through the same names on every context (reference members): the
// values the decoder core sets up (picture geometry, input choice, jitter
// settings, the command line's card options), what the T1/E1 card probe
// found, the stream table's choice of stream, and the locks of the receive
// path (of the jitter buffer's blocks, the frame ring, the stream table and
// the per-link statistics). Values that other
// threads read without a lock are atomics; the locks guard what their
// comments say.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync.h"

constexpr int kDecoderTextSize = 1024;
constexpr int kSliceCount = 8;
constexpr int kStatsLineSize = 1024;

// Counters of the link statistics.
struct ReceiveCounters {
  std::atomic<uint64_t> VideoBytes{0}, VideoPackets{0}, AudioBytes{0};
  std::atomic<uint64_t> FecBytes{0}, FecPackets{0}, RestoredPackets{0};
  std::atomic<uint32_t> LostPictures{0}, RestoredSinceReset{0};
  // Bytes of every packet read, and the packet parser's video packets and
  // complete pictures (transport/link_stats.h).
  std::atomic<uint64_t> TotalBytes{0}, ParserVideoPackets{0}, ParserFrames{0};
};

// A receive callback of a network input: fills buffer, returns the length;
// the source address (32-bit) and port (16-bit) follow at buffer + 2048.
using ReceiveCallback = int (*)(uint8_t* buffer);

constexpr int kMetadataTextSize = 256;
constexpr int kMetadataTexts = 11;

// Values carried by the metadata.
struct MetadataValues {
  int VideoSource = -1;
  int SwapFields = -1;
  int Deinterlace = 0;
  int ResH = 0;
  int ResW = 0;
  int Wide = 0;
  int Fps = 0;             // frame rate x 100
  int OsCode = 0;
  float Version = 0;
  int AbnLatency = 0, AbnBitrate = 0, AbnTimeLeft = 0;
  int VrMode = 0;
  int BitRate = 0;         // Kbps
  char Texts[kMetadataTexts][kMetadataTextSize] = {};
};

struct FrameRecord;
// The ring of depth + 1 records shared by the check-stack thread (writer)
// and the decoder thread (reader).
struct FrameStackState {
  FrameRecord* Entries = nullptr;  // kFrameStackDepth + 1 records
  int WriteIndex = 0;
  int ReadIndex = 0;
};

// What the receive path keeps across its starts: one object for the
// process, made on first use and never freed (a thread still running at exit
// finds it). Every context reaches these members under the same names.
struct ReceiveProcessValues {
  // --- Locks of the receive path (one for the process, so that every
  // start takes the same ones in the same order) ---
  // Lock of every access to the held packets. Lock order: DecoderLock,
  // SubsystemLock (the transport's start and close run under it), the
  // FrameStack lock, then this one; SubsystemLock is never taken inside it.
  platform::CriticalSection DataStackLock;
  // Lock order: DecoderLock, SubsystemLock, this lock, DataStackLock. The
  // check-stack thread holds it while it parses, so nothing the parser reaches
  // (the audio decode adapter included) takes SubsystemLock.
  platform::CriticalSection FrameStackLock;
  // The per-link statistics (transport/link_stats.h).
  platform::CriticalSection InterfaceStatsLock;
  // The stream table (transport/stream_table.h), whose streams and choice of
  // stream a restart keeps.
  platform::CriticalSection StreamTableLock;
  std::atomic<int> ActiveStreamSerial{-1};  // -1 none

  // --- Jitter settings (transport/receive_state.h) ---
  // Packets held back before release (NETWORK_JITTER2, the extra depth of a
  // first rebuffer, is with the video output's feedback, output/output_globals.h).
  std::atomic<int> NETWORK_JITTER{5};
  // AUTOJITTER's time-out in seconds, and the seconds of learning left (shown
  // on screen).
  std::atomic<int> AUTOJITTERTIMEOUT{10};
  std::atomic<int> AutoJitterSecondsLeft{0};
  // Prebuffer in bytes, and the request to take a changed one.
  std::atomic<int> BYTES_PREBUFFER{0};
  std::atomic<int> PrebufferChanged{0};
  // Reliable-IP mode: ask the encoder for lost packets.
  std::atomic<int> EnableReliableIP{0};

  // --- T1/E1 card (transport/wan_card.h) ---
  // -1 not asked yet, 0 no card, 1 a card.
  std::atomic<int> WanCardPresent{-1};
  // 1 when the card was found through an interface device (the input then
  // neither starts nor stops), 0 through the stream device.
  std::atomic<int> WanInterfaceVariant{0};
  // "/dc0" 1 (network clock), "/dc1" 2 (master clock), 0 otherwise.
  std::atomic<int32_t> DaisyChainMode{0};

  // --- Values shared with the decoder core (transport/shared_values.h) ---
  // Picture geometry (the settings "ResW", "ResH", "Enable2Slice",
  // "ColorSpace", "SliceW0".."SliceW7", "SliceH0".."SliceH7").
  std::atomic<int32_t> ResW{480};
  std::atomic<int32_t> ResH{480};
  std::atomic<int32_t> ColorSpace{0};    // 0 = 4:2:0, 1 = 4:2:2
  std::atomic<int32_t> Enable2Slice{0};  // 0 (single picture), 2, 4 or 8
  int32_t SliceW[kSliceCount] = {};
  int32_t SliceH[kSliceCount] = {};
  // Field order and aspect (settings of the same names).
  std::atomic<int32_t> InvertFields{2};
  std::atomic<int32_t> Wide{0};
  // Input choice.
  std::atomic<int32_t> NetworkTransport{0};
  std::atomic<int32_t> STREAM_TIMEOUT{15000};
  std::atomic<int32_t> AudioSamplingRate{48000};
  std::atomic<int32_t> StreamFilePathSet{0};  // 0: no stream file to play
  char StreamFilePath[kDecoderTextSize] = "";
  std::atomic<int32_t> StreamFileWidth{720};  // picture size assumed for a stream file
  std::atomic<int32_t> StreamFileHeight{480};
  // IP input: TCP instead of UDP (setting "TCP"), the stream server of
  // server mode ("/server": empty address or port 0 when none), and the
  // latency the decoder measured (sent back in flow acknowledgements).
  std::atomic<int32_t> TCP{0};
  char ServerAddress[kDecoderTextSize] = "";
  std::atomic<int32_t> ServerPort{0};
  std::atomic<uint32_t> DecoderLatencyMs{0};
  // Set when a stream file ends or cannot be opened (the player restarts
  // empty); created by the decoder core.
  std::atomic<platform::Event*> SystemEndOfFileEvent{nullptr};
  // Time of the last decoder cycle whose frame held PCM or video (ms clock),
  // and the cycles with video since the decoder thread started (cleared at
  // transport start).
  std::atomic<uint32_t> LastMediaFrameTime{0};
  std::atomic<int32_t> VideoFrameCount{0};
  // Set when the receive path asks for a restart because another stream
  // plays now, or the one that played started anew (a stream change, a new
  // stream id, an encoder restart packet, time stamps that went back);
  // cleared at transport start. Such a restart changes no format by itself.
  std::atomic<bool> RestartForNewStream{false};
};

// The process's values of the receive path.
ReceiveProcessValues& RxProcess();

struct TransportContext {
  TransportContext() = default;
  TransportContext(const TransportContext&) = delete;
  TransportContext& operator=(const TransportContext&) = delete;

  // --- Jitter buffer and FEC of this start (transport/receive_state.h) ---
  // Packets an FEC group needs in the buffer before release (0: no FEC).
  std::atomic<int> FEC_SIZE{0};
  // FEC parameters of the stream: 0 none, 1 XOR parity, 2 erasure coding;
  // group length, parity packets per group, interleaving.
  std::atomic<int> FEC_P_Enable{0};
  std::atomic<int> FEC_Distance{0};
  std::atomic<int> FEC_Packets{1};
  std::atomic<int> FEC_Shuffle{1};
  // Packets seen since the last FEC packet; the metadata reader clears
  // FEC_SIZE when it grows large.
  std::atomic<int> FecDecayCount{0};
  // Rebuffer state of the frame builder (with RebufferRequest).
  std::atomic<int> FirstRebuffer{1};
  std::atomic<uint32_t> RebufferStartTime{0};  // 0 = not started
  // Minimum jitter depths carried by the metadata (0 = none) and the ABN value
  // (while non-zero nothing stays in the buffer).
  std::atomic<int> MetadataMinJitter1{0};
  std::atomic<int> MetadataMinJitter2{0};
  std::atomic<int> MetadataAbn{0};
  // Set when a stream file is open, and once its end has been read.
  std::atomic<int> StreamFileActive{0};
  std::atomic<int> EndOfFileReached{0};
  // Metadata tags are being logged (a new stream's metadata).
  std::atomic<int> MetadataTagsLogging{0};
  // Frames waiting in the frame stack.
  std::atomic<int> FramesWaiting{0};
  // Slice id the packet parser is working on (for loss logging).
  std::atomic<int> ParserSliceId{0};
  ReceiveCounters ReceiveStats;

  // --- Jitter buffer bookkeeping (transport/data_stack.h) ---
  // Packets held; slot 0 is the oldest.
  std::atomic<int> ThreadedIndex{0};
  // Sum of the payload lengths held.
  std::atomic<uint32_t> BufferedBytes{0};
  // Time stamps of the last video and audio packets handed to the parser
  // (0 = none) and when the parser last took one.
  std::atomic<uint32_t> Last_Decoded_Time_Stamp{0};
  std::atomic<uint32_t> LastDecodedAudioTimeStamp{0};
  std::atomic<uint32_t> LastDecodeTime{0};
  // Deepest re-ordering seen since the last reset.
  std::atomic<int> MaxReorderDepth{0};

  // --- Frame ring (transport/frame_stack.h) ---
  // The ring of this start (entries allocated by its start, freed by its
  // close).
  FrameStackState FrameStack;
  // Entries complete and not yet taken (changed under FrameStackLock).
  std::atomic<int> stackFramesAvailable{0};
  // Rebuffer-entered flag read and cleared by the decoder thread's pacing.
  std::atomic<int32_t> RebufferEntered{0};
  // The requested encoder delay of the last resynchronisation (seconds).
  std::atomic<float> RequestedEncoderDelay{0.0f};

  // --- FEC restoration (transport/fec.h): the last group restored and the
  // last one that could not be (-1 none), for the log's once-per-group lines.
  int LastRestoredGroup = -1;
  int LastUnrestorableGroup = -1;

  // --- Link statistics (transport/link_stats.h) ---
  // When the receive thread last ran the per-link log (ms clock).
  std::atomic<uint32_t> LastStatsLogTime{0};
  // Outputs of UpdateReceiveStats.
  std::atomic<double> ReceiveMbps{0};
  std::atomic<double> ReceiveUptimeSeconds{0};
  std::atomic<int> StatsBuffering{0};
  // The last statistics line (written by UpdateReceiveStats only).
  char StatsLine[kStatsLineSize] = "";

  // --- Metadata reader (transport/metadata.h) ---
  // The values the stream's metadata carried (written by the receive
  // thread, read by the on-screen text and the panel's menus).
  MetadataValues Metadata;
  std::atomic<uint32_t> MetadataChecksum{0};
  std::atomic<uint32_t> EncoderStartTime{0};
  std::atomic<int> CurrentStreamId{-1};  // -1 none
  std::atomic<int> AudioOnly{0};
  std::atomic<uint32_t> LastMetadataTime{0};
  std::atomic<uint32_t> LastPacketTime{0};  // 0: nothing since the last reset
  std::atomic<int> StreamChangeRequest{0};

  // --- Packet parser (transport/packet_parser.h) ---
  // When a picture or packet was last lost (ms clock, 0 = never); lost
  // pictures are counted in ReceiveStats.LostPictures. Pictures assembled.
  std::atomic<uint32_t> LastLossTime{0};
  std::atomic<uint32_t> CompletedPictureCount{0};

  // --- Standard switch (transport/standard_switch.h) ---
  // Once set, a stream file keeps its standard (cleared by a receive reset).
  std::atomic<int> StandardConfirmed{0};

  // --- Input start (transport/transport_start.h) ---
  // Kind of input open: -1 none (kTransportNone), 1 IP, 2 T1/E1 card, 3 stream file.
  std::atomic<int> TransportKind{-1};
  // 1 tells the check-stack and receive threads to end.
  std::atomic<int> TransportStop{0};
  std::atomic<ReceiveCallback> ReceiveCallbackA{nullptr};
  std::atomic<ReceiveCallback> ReceiveCallbackB{nullptr};
  // The open stream file's picture size.
  std::atomic<int> StreamFileWidthRead{0};
  std::atomic<int> StreamFileHeightRead{0};

  // --- T1/E1 card (transport/wan_card.h) ---
  // Frames refused for their error flags: bit 0 set, and any other.
  std::atomic<int> WanReceiveErrors[2] = {};

  // --- Sound of the stream (transport/audio/audio_decode.h) ---
  std::atomic<int> StreamAudioChannels{2};

  // --- The process's values (ReceiveProcessValues), the same objects in
  // every context ---
  ReceiveProcessValues& Process = RxProcess();
  platform::CriticalSection& DataStackLock = Process.DataStackLock;
  platform::CriticalSection& FrameStackLock = Process.FrameStackLock;
  platform::CriticalSection& InterfaceStatsLock = Process.InterfaceStatsLock;
  platform::CriticalSection& StreamTableLock = Process.StreamTableLock;
  std::atomic<int>& ActiveStreamSerial = Process.ActiveStreamSerial;
  std::atomic<int>& NETWORK_JITTER = Process.NETWORK_JITTER;
  std::atomic<int>& AUTOJITTERTIMEOUT = Process.AUTOJITTERTIMEOUT;
  std::atomic<int>& AutoJitterSecondsLeft = Process.AutoJitterSecondsLeft;
  std::atomic<int>& BYTES_PREBUFFER = Process.BYTES_PREBUFFER;
  std::atomic<int>& PrebufferChanged = Process.PrebufferChanged;
  std::atomic<int>& EnableReliableIP = Process.EnableReliableIP;
  std::atomic<int>& WanCardPresent = Process.WanCardPresent;
  std::atomic<int>& WanInterfaceVariant = Process.WanInterfaceVariant;
  std::atomic<int32_t>& DaisyChainMode = Process.DaisyChainMode;
  std::atomic<int32_t>& ResW = Process.ResW;
  std::atomic<int32_t>& ResH = Process.ResH;
  std::atomic<int32_t>& ColorSpace = Process.ColorSpace;
  std::atomic<int32_t>& Enable2Slice = Process.Enable2Slice;
  int32_t (&SliceW)[kSliceCount] = Process.SliceW;
  int32_t (&SliceH)[kSliceCount] = Process.SliceH;
  std::atomic<int32_t>& InvertFields = Process.InvertFields;
  std::atomic<int32_t>& Wide = Process.Wide;
  std::atomic<int32_t>& NetworkTransport = Process.NetworkTransport;
  std::atomic<int32_t>& STREAM_TIMEOUT = Process.STREAM_TIMEOUT;
  std::atomic<int32_t>& AudioSamplingRate = Process.AudioSamplingRate;
  std::atomic<int32_t>& StreamFilePathSet = Process.StreamFilePathSet;
  char (&StreamFilePath)[kDecoderTextSize] = Process.StreamFilePath;
  std::atomic<int32_t>& StreamFileWidth = Process.StreamFileWidth;
  std::atomic<int32_t>& StreamFileHeight = Process.StreamFileHeight;
  std::atomic<int32_t>& TCP = Process.TCP;
  char (&ServerAddress)[kDecoderTextSize] = Process.ServerAddress;
  std::atomic<int32_t>& ServerPort = Process.ServerPort;
  std::atomic<uint32_t>& DecoderLatencyMs = Process.DecoderLatencyMs;
  std::atomic<platform::Event*>& SystemEndOfFileEvent = Process.SystemEndOfFileEvent;
  std::atomic<uint32_t>& LastMediaFrameTime = Process.LastMediaFrameTime;
  std::atomic<int32_t>& VideoFrameCount = Process.VideoFrameCount;
  std::atomic<bool>& RestartForNewStream = Process.RestartForNewStream;
};

// The calling thread's context: the one bound to it, else the current
// start's (see the top of this file). Cheap: a thread-local read.
TransportContext& Rx();

// Makes the context of a new start, which becomes the current one; the
// start hands it to the threads it starts.
std::shared_ptr<TransportContext> BeginTransportContext();
// The current start's context (made on first use).
std::shared_ptr<TransportContext> CurrentTransportContext();

// Binds a context to the calling thread for the scope's lifetime (Rx()
// returns it there) and holds it until then; scopes nest.
class TransportContextScope {
 public:
  explicit TransportContextScope(std::shared_ptr<TransportContext> context);
  ~TransportContextScope();
  TransportContextScope(const TransportContextScope&) = delete;
  TransportContextScope& operator=(const TransportContextScope&) = delete;

 private:
  std::shared_ptr<TransportContext> held_;
  TransportContext* outer_;
};
