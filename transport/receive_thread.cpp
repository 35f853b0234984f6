#include "transport/receive_thread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/shared_state.h"
#include "foundation/status_lines.h"
#include "output/pacing_mode.h"
#include "output/video_output.h"
#include "platform/time.h"
#include "transport/data_stack.h"
#include "transport/frame_stack.h"
#include "transport/http_source.h"
#include "transport/ip_sockets.h"
#include "transport/link_stats.h"
#include "transport/metadata.h"
#include "transport/packet_header.h"
#include "transport/packet_pull.h"
#include "transport/receive_state.h"
#include "transport/shared_values.h"
#include "transport/standard_switch.h"
#include "transport/stream_file_local.h"
#include "transport/stream_table.h"
#include "transport/test_hooks.h"
#include "transport/transport_start.h"

namespace {

bool g_inBadRun = false;
// Bytes of the stream file read since its last whole record (or its header)
// that were no record, and whether the console was told that the input
// carries no stream. A stream has a record every 2,005 bytes at most.
constexpr long long kNoStreamBytes = 1 << 20;
long long g_bytesWithoutRecord = 0;
bool g_noStreamSaid = false;
// The millisecond in which this receive thread last waited for a tick when
// its input gave no packet: each thread waits at most once a millisecond,
// and one thread's wait does not keep the other's from waiting (each
// receive thread, and a new one at each start, has its own).
thread_local uint32_t g_lastIdleWait = 0xFFFFFFFFu;
// Receive thread only: the file position of the record read last, and the
// picture size the stream file's metadata announced last in this start.
long long g_recordOffset = -1;
int g_fileSizeW = 0, g_fileSizeH = 0;
// Receive thread only: the file position just after the last whole record
// read in this start (-1: none yet).
long long g_afterLastRecord = -1;

// Where a stream file goes on after a restart for a format change inside it.
std::mutex g_resumeMutex;
std::string g_resumePath;
long long g_resumeOffset = -1;

// What a test runs in place of the reader's waits (null: the waits below).
std::atomic<void (*)()> g_readerWait{nullptr};

// The reader's wait for a tick, or without one until packets have left the
// jitter buffer (bounded, so that a stopped timer cannot hang the loop).
void WaitTick() {
  if (void (*wait)() = g_readerWait.load())
    wait();
  else
    WaitTickOr(kWakeReader, 100);
}

// The end of the file, or of what was read before a format change: the
// loops that wait for more packets go on with what is held.
void EndReached() {
  Rx().EndOfFileReached.store(1);
  WakeLoop(kWakePackets);
  WakeLoop(kWakeFrameFetch);
}

bool StreamFileOpenNow() { return OpenStreamFile() != nullptr; }

// Why the stream file being read ended before its last record ("" while
// it did not).
std::mutex g_cutShortMutex;
std::string g_cutShort;

// why: what of the file's end cannot be read.
void NoteStreamFileDamage(std::string why) {
  if (IsHttpUrl(Rx().StreamFilePath)) {
    const std::string http = LastHttpFailure();
    if (!http.empty()) why += ": " + http;
  }
  std::lock_guard<std::mutex> g(g_cutShortMutex);
  g_cutShort = why;
}

// what: which part of the record at `offset` is cut short.
void NoteStreamFileCutShort(long long offset, const std::string& what) {
  NoteStreamFileDamage("it ends in the middle of the record at byte " + std::to_string(offset) + " (" + what + ")");
}

// Video packets in a row whose time stamp lies more than kStartedOverMs
// before the last decoded one (live input; cleared with the reference).
std::atomic<int> g_behindRun{0};

bool StreamStartedOver(const TransportPacketHeader& h) {
  const uint32_t last = Rx().Last_Decoded_Time_Stamp.load();
  if (last == 0) {
    g_behindRun = 0;
    return false;
  }
  int is422 = 0, slices = 0, id = 0;
  if (!ClassifyVideoType(h.Type, &is422, &slices, &id)) return false;
  if (!IsTimeBefore(h.TimeStamp, last) || last - h.TimeStamp <= kStartedOverMs) {
    g_behindRun = 0;
    return false;
  }
  if (++g_behindRun < kStartedOverPackets) return false;
  g_behindRun = 0;
  return true;
}

void RequestAndWake(int code) {
  if (RequestEmergencyExit(code) == 1) WakeDecoderUp();
}

// How far ahead of the oldest held packet a stream file is read while the
// video output's queue has room (a prebuffer not yet held is read further,
// below).
constexpr int32_t kFileReadAheadMs = 500;

int ReleaseNeed() {
  const int fec = Rx().FEC_SIZE.load();
  return Rx().NETWORK_JITTER.load() + (fec ? fec + 2 : 1);
}

// The stream time the held packets span, oldest to newest (ms; 0 when it
// cannot be told).
int32_t HeldSpanMs() {
  platform::CsGuard g(Rx().DataStackLock);
  const int n = Rx().ThreadedIndex.load();
  if (n < 2) return 0;
  const int32_t span = int32_t(StackHeader(n - 1).TimeStamp - StackHeader(0).TimeStamp);
  return span > 0 ? span : 0;
}

// Whether the reader of a stream file should wait instead of reading ahead:
// enough is buffered and the video output's queue is full (or there is none,
// or it shows pictures as they come).
bool FileReaderPaused() {
  const int held = GetPacketCount();
  const int need = ReleaseNeed();
  const int threshold = need + 1 > 512 ? need + 1 : 512;
  if (held < threshold) return false;
  CVideoOutputComponent* video = Out().VideoSubsystem.load();
  // An output that shows pictures as they come (pacing off) always has room
  // in its queue: reading on would only fill the buffer with the file. Nor
  // does a queue with room need more than kFileReadAheadMs of the stream
  // held: that holds the packets of more pictures than a free slot takes,
  // and reading on at every free slot would fill the buffer with most of
  // the file (26,250 packets, 50 MB of a 1080-line stream). Beyond it the
  // prebuffer rule below decides, as with a full queue.
  if (held <= 26250 && video && !Out().PacingOff.load() && video->ready.load() < video->depth.load() &&
      HeldSpanMs() < kFileReadAheadMs)
    return false;
  if (int64_t(Rx().BufferedBytes.load()) > int64_t(Rx().BYTES_PREBUFFER.load())) {
    RxFeedback().RebufferRequest.store(0);
    return true;
  }
  return RxFeedback().RebufferRequest.load() == 0;
}

// Releases and decodes everything already read, as at the end of the file,
// until the decoder thread has taken and finished the last frame. As at the
// end of the file, a prebuffer still being filled ends here: nothing more is
// read until the decoder has taken what was read, and a change that comes
// within the file's first prebuffer would otherwise wait for it for ever.
void ShowWhatWasReadBeforeAFormatChange(int width, int height) {
  LogConsole("Stream file changes its pictures to %dx%d: showing what was read before\n", width, height);
  RxFeedback().RebufferRequest.store(0);
  EndReached();
  const uint32_t start = platform::TimeGetTime();
  while (!ReceivePathDrained()) {
    if (Rx().TransportStop.load() || EmergencyExit.load() != 0) break;
    if (platform::TimeGetTime() - start > 30000) {
      LogConsole("Stream file: the frames before the format change were not taken in time\n");
      break;
    }
    WaitTick();
  }
  Rx().EndOfFileReached.store(0);
}

// A start that stops for a change of its live stream shows what it received
// before the change (the jitter buffer's and the video queue's pictures:
// about a second of the stream) for as long as it goes on towards the
// screen, however slowly the decoder works; a drain that stands still this
// long is given up.
constexpr uint32_t kChangeDrainStillMs = 4000;

// What arrives of the next start is read for at most this long between two
// looks at the drain: each read waits for the next datagram, so neither a
// flood nor a steady stream (whose next run may come meanwhile) keeps the
// drain from looking.
constexpr uint32_t kKeptBatchMs = 20;

// The pictures in the video output's queue (0 without an output); with
// playOut, a queue that waits to fill up again plays out (nothing more
// comes). SubsystemLock keeps the output from going away meanwhile. -1
// while another thread holds that lock: the decoder thread holds it while
// its slice threads decode a picture, which takes a slow decoder most of a
// second, and the drain must not wait that long without reading what
// arrives of the next start.
int QueuedPictures(bool playOut) {
  if (!SubsystemLock.TryEnter()) return -1;
  int ready = 0;
  if (CVideoOutputComponent* video = Out().VideoSubsystem.load()) {
    ready = video->ready.load();
    if (playOut && ready > 0) video->PlayOutQueue();
  }
  SubsystemLock.Leave();
  return ready;
}

// A live stream changed (another run of the encoder: a new start time,
// another picture size): what was received of the stream before the change
// is shown before the restart, as at the end of a stream file, down to the
// last picture in the video queue. What arrives meanwhile is the next
// start's: the primary input reads it and keeps it for that start (the
// socket's buffer alone holds a fraction of a second of an HD stream).
void ShowWhatWasReceivedBeforeTheChange(uint8_t* buffer) {
  if (!PrimaryInputKeepsDatagrams() || (ReceivePathDrained() && QueuedPictures(false) == 0)) return;
  LogConsole("The stream changed: showing what was received before the change\n");
  EndReached();
  // What is still on its way: nothing joins it meanwhile (what arrives is
  // kept aside), so it only falls while the drain goes on; -1 while the
  // decoder decodes a picture, which is the drain going on too.
  const auto pending = [] {
    const int queued = QueuedPictures(false);
    return queued < 0 ? -1 : GetPacketCount() + Rx().stackFramesAvailable.load() + queued;
  };
  int left = pending();
  uint32_t moved = platform::TimeGetTime();
  for (;;) {
    if (Rx().TransportStop.load() || EmergencyExit.load() != 0) break;
    if (ReceivePathDrained() && QueuedPictures(true) == 0) break;
    const uint32_t now = platform::TimeGetTime();
    if (const int n = pending(); n < 0 || n != left) {
      left = n;
      moved = now;
    } else if (now - moved > kChangeDrainStillMs) {
      LogConsole("The stream changed: what was received before did not move on for %u ms\n",
                 unsigned(kChangeDrainStillMs));
      break;
    }
    // What has arrived of the next start's stream (an empty socket is
    // waited on for a moment: the loop's pause).
    const uint32_t batch = platform::TimeGetTime();
    while (KeepArrivingDatagramForNextStart(buffer) > 0 && platform::TimeGetTime() - batch < kKeptBatchMs) {
    }
  }
  Rx().EndOfFileReached.store(0);
}

}  // namespace

void ResetStreamFileReader() {
  {
    std::lock_guard<std::mutex> g(g_cutShortMutex);
    g_cutShort.clear();
  }
  g_inBadRun = false;
  g_bytesWithoutRecord = 0;
  g_noStreamSaid = false;
  g_recordOffset = -1;
  g_afterLastRecord = -1;
  g_fileSizeW = g_fileSizeH = 0;
}

void NoteStreamFileResume(const char* path, long long offset) {
  std::lock_guard<std::mutex> g(g_resumeMutex);
  g_resumePath = path ? path : "";
  g_resumeOffset = offset;
}

long long StreamFileResumeOffset(const char* path) {
  std::lock_guard<std::mutex> g(g_resumeMutex);
  if (!path || g_resumeOffset < 0 || g_resumePath != path) return -1;
  return g_resumeOffset;
}

void ForgetStreamFileResume() { NoteStreamFileResume(nullptr, -1); }

std::string StreamFileCutShort() {
  std::lock_guard<std::mutex> g(g_cutShortMutex);
  return g_cutShort;
}

bool EndOfStreamFile() {
  RxFeedback().RebufferRequest.store(0);
  EndReached();
  if (platform::Event* e = Rx().SystemEndOfFileEvent.load()) e->Set();
  // The last frames are delivered before the end is announced: the exit code
  // stops the check-stack thread, and a record it has parsed but not yet
  // published would be lost with its audio and captions.
  if (!ReceivePathDrained()) return false;
  SetStatusLine1("END OF FILE");
  LogConsole("end of file!\n");
  PulseSystemTimer();
  Rx().StreamFilePath[0] = 0;
  Rx().StreamFilePathSet.store(0);
  ForgetStreamFileResume();
  RequestAndWake(kExitEndOfFile);
  return true;
}

int StripMpudpWrapper(uint8_t* buffer, int length) {
  if (length < 4) return length;
  int strip = buffer[3] == PT_MPUDP_5 ? 5 : buffer[3] == PT_MPUDP_13 ? 13 : 0;
  if (strip == 0) return length;
  if (length <= strip) return 0;
  std::memmove(buffer, buffer + strip, size_t(length - strip));
  return length - strip;
}

namespace {
// Counts bytes of the stream file that are no record. A body of garbage
// behind a valid header (a server's, a damaged file's) never ends in a
// record: the console is told once that the input carries no stream, and
// reading goes on (a record may still come).
void NoteBytesWithoutRecord(long long bytes) {
  g_bytesWithoutRecord += bytes;
  if (g_noStreamSaid || g_bytesWithoutRecord < kNoStreamBytes) return;
  g_noStreamSaid = true;
  LogConsole("Stream file %s: no stream record in %lld bytes: the input carries no stream\n", Rx().StreamFilePath,
             g_bytesWithoutRecord);
}

// At the end of the file: bytes after its last record that are no record
// (garbage appended, a damaged end) are data that could not be read, said
// once. A file with no record at all is said otherwise (nothing played).
void NoteTailWithoutRecord(StreamFile* f) {
  if (g_afterLastRecord < 0 || g_bytesWithoutRecord == 0) return;
  const long long end = StreamFileTell(f);
  const long long tail = end > g_afterLastRecord ? end - g_afterLastRecord : g_bytesWithoutRecord;
  LogConsole("File read error , the %lld bytes after the last record are no records\n", tail);
  NoteStreamFileDamage("its last " + std::to_string(tail) + " bytes, from byte " + std::to_string(g_afterLastRecord) +
                       ", are no stream records (data that cannot be read)");
  g_afterLastRecord = -1;
}
}  // namespace

int ReadStreamFileRecord(uint8_t* buffer) {
  StreamFile* f = OpenStreamFile();
  if (!f) return -1;
  for (;;) {
    g_recordOffset = StreamFileTell(f);
    uint8_t marker = 0;
    if (StreamFileRead(&marker, 1, 1, f) != 1) {
      NoteTailWithoutRecord(f);
      return -1;
    }
    if (marker != kStreamRecordMarker) {
      NoteBytesWithoutRecord(1);
      continue;
    }
    uint8_t lenBytes[4];
    if (const size_t got = StreamFileRead(lenBytes, 1, 4, f); got != 4) {
      LogConsole("File read error , the last record's length is cut short\n");
      NoteStreamFileCutShort(g_recordOffset, std::to_string(got) + " of the 4 bytes of its length");
      return -1;
    }
    Rx().LastPacketTime.store(ReceiveClockMs() | 1);
    const uint32_t len = ReadLE32(lenBytes);
    if (len < 1 || len > uint32_t(kMaxStreamRecord)) {
      if (!g_inBadRun) LogConsole("Bad packet in file, len=%d\n", int(len));
      g_inBadRun = true;
      NoteBytesWithoutRecord(5);
      continue;
    }
    if (g_inBadRun) {
      LogConsole("recovered, packet size=%d\n", int(len));
      g_inBadRun = false;
    }
    const size_t got = StreamFileRead(buffer, 1, len, f);
    if (got != len) {
      LogConsole("File read error , expected packet size=%d\n", int(len));
      NoteStreamFileCutShort(g_recordOffset, std::to_string(got) + " of its " + std::to_string(len) + " bytes");
      return -1;
    }
    g_bytesWithoutRecord = 0;
    g_afterLastRecord = StreamFileTell(f);
    return int(len);
  }
}

// A live metadata packet that restarts the decoder for a change of the
// stream (a new stream id, another picture size) is the next start's first:
// that start has the stream's metadata at once instead of at the encoder's
// next metadata packet (about a second later). A start begins with no
// stream id, and with the size the rules stored, so reading it again asks
// for no further restart.
namespace {
void KeepMetadataForNextStart(const TransportPacketHeader& h, const uint8_t* packet, int length, uint32_t sourceAddress,
                              uint16_t sourcePort) {
  if (h.Type != PT_METADATA || EmergencyExit.load() != kExitFormatChange || StreamFileOpenNow()) return;
  if (KeepPacketForNextStart(packet, length, sourceAddress, sourcePort))
    LogLine("The metadata packet that restarts is kept for the next start\n");
}
}  // namespace

bool HandleReceivedPacket(uint8_t* buffer, int length, uint32_t sourceAddress, uint16_t sourcePort) {
  // Unwrap, then size.
  if (length > 0) length = StripMpudpWrapper(buffer, length);
  if (length >= 2001) {
    LogConsole("Too big packet is received(%d), Max size=%d!\n", length, 2000);
    length = 2000;
  }
  if (length < kPacketHeaderSize) {
    const uint32_t now = platform::TimeGetTime();
    if (now != g_lastIdleWait) {
      g_lastIdleWait = now;
      platform::Event* e = SystemTimerEvent.load();
      if (e) e->Wait(1);
    }
    return true;
  }
  const uint32_t now = ReceiveClockMs();
  Rx().LastPacketTime.store(now | 1);
  NoteReceivedBytes(length);
  TransportPacketHeader h;
  ReadPacketHeader(&h, buffer);
  const uint8_t* payload = buffer + kPacketHeaderSize;
  const int payloadLength = length - kPacketHeaderSize;

  // Late-packet references are forgotten once decoding has stalled.
  if (Rx().Last_Decoded_Time_Stamp.load() != 0 && CheckStreamTimeouts() == 0 && now - Rx().LastDecodeTime.load() > 5000) {
    Rx().Last_Decoded_Time_Stamp.store(0);
    if (LogLevel.load() > 1)
      LogConsoleThrottled("--------- RESETING LAST DECODED TIME_STAMP!------------------\n");
  }
  if (Rx().LastDecodedAudioTimeStamp.load() != 0 && CheckStreamTimeouts() == 0 && now - Rx().LastDecodeTime.load() > 5000) {
    Rx().LastDecodedAudioTimeStamp.store(0);
    if (LogLevel.load() > 1)
      LogConsoleThrottled("--------- RESETING LAST DECODED TIME_STAMP (AUDIO)!------------------\n");
  }

  // An encoder that starts over as the same stream (its start time kept, or
  // its new source port taken for one more link of it) sends time stamps
  // from its new start, far before the last decoded one: every packet would
  // be dropped as late. A run of such video packets restarts the decoder, as
  // an encoder restart packet does.
  if (!StreamFileOpenNow() && StreamStartedOver(h)) {
    LogConsole("The stream's time stamps went back by %u ms: the encoder started over, restarting\n",
               unsigned(Rx().Last_Decoded_Time_Stamp.load() - h.TimeStamp));
    Rx().RestartForNewStream.store(true);
    RequestAndWake(kExitStop);
    return EmergencyExit.load() == 0;
  }

  long long resumeCandidate = -1;  // this record, when it changes a stream file's format
  auto noteResume = [&resumeCandidate]() {
    if (resumeCandidate < 0 || EmergencyExit.load() != 3) return;
    LogConsole("Stream file: playback goes on at byte %lld after the restart\n", resumeCandidate);
    NoteStreamFileResume(Rx().StreamFilePath, resumeCandidate);
  };
  if (h.Type == PT_METADATA) {
    const uint32_t last = Rx().Last_Decoded_Time_Stamp.load();
    if (last != 0 && IsTimeBefore(h.TimeStamp, last)) {
      if (LogLevel.load() > 1) {
        LogConsoleThrottled("BUFFER -----------------------> DELAYED packet ignored! LD=%xd ts=%d dif=%d\n", last,
                            int(h.TimeStamp), int(last - h.TimeStamp));
        LogConsoleThrottled("---------------------------------------\n");
      }
    } else {
      // A stream file that changes its picture size: everything read before
      // the change is shown first, and the restart the change asks for goes
      // on from this record instead of the start of the file.
      int w = 0, ht = 0;
      const bool fileSize = StreamFileOpenNow() && MetadataPictureSize(payload, payloadLength, &w, &ht);
      const bool change = fileSize && g_fileSizeW != 0 && (w != g_fileSizeW || ht != g_fileSizeH);
      if (change) {
        ShowWhatWasReadBeforeAFormatChange(w, ht);
        // A restart asked meanwhile (by the decoder's own checks) plays the
        // part before the change again: the change is read again then.
        if (EmergencyExit.load() != 0) return false;
      }
      if (fileSize) g_fileSizeW = w, g_fileSizeH = ht;
      if (change) {
        // Any restart from here on goes on at the change, also one that the
        // pictures after it ask for (another slice count or colour space)
        // rather than this record: from the start of the file the first
        // part would be played, and the change met, again and again.
        resumeCandidate = g_recordOffset;
        NoteStreamFileResume(Rx().StreamFilePath, resumeCandidate);
      }
      const MetadataOutcome outcome = ProcessMetadataPacket(h, payload, payloadLength, sourceAddress, sourcePort);
      if (outcome == kMetadataDropped) {
        noteResume();
        KeepMetadataForNextStart(h, buffer, length, sourceAddress, sourcePort);
        return EmergencyExit.load() == 0;
      }
    }
  }

  // Every packet: stream identity and the FEC decay.
  Rx().CurrentStreamId.store(h.StreamId);
  if (h.Type != PT_FEC_ERASURE && h.Type != PT_FEC_XOR) {
    const int shuffle = Rx().FEC_Shuffle.load();
    const int limit = (shuffle > 4 ? shuffle : 4) * 1000;
    if (Rx().FecDecayCount.fetch_add(1) + 1 >= limit) Rx().FEC_SIZE.store(0);
  }

  if (h.Type == PT_ENCODER_RESTART && !StreamFileOpenNow() && Rx().StreamFilePathSet.load() == 0) {
    LogConsole("Restart received from the encoder!!!!\n");
    Rx().RestartForNewStream.store(true);
    EndMetadataProcessing();
    RequestAndWake(kExitStop);
    return EmergencyExit.load() == 0;
  }

  if (EndMetadataProcessing()) {
    noteResume();
    LogConsole("End processing metadata, emergency exit code=%d\n", int(EmergencyExit.load()));
    KeepMetadataForNextStart(h, buffer, length, sourceAddress, sourcePort);
    WakeDecoderUp();
    return false;
  }

  platform::CsGuard g(Rx().DataStackLock);
  bool duplicate = false;
  for (int i = Rx().ThreadedIndex.load() - 1; i >= 0; i--) {
    const uint16_t s = StackHeader(i).SequenceNumber;
    if (s == h.SequenceNumber) {
      duplicate = true;
      break;
    }
    if (IsSeqBefore(s, h.SequenceNumber)) break;
  }
  LinkStatsOnPacket(h, payload, payloadLength, sourceAddress, sourcePort, !duplicate);
  if (!duplicate) {
    PacketSource src;
    src.Address = sourceAddress;
    src.Port = sourcePort;
    StoreReceivedPacket(&h, payload, &src, payloadLength, 0);
    RequestRetransmissionsBehindNewest();
  }
  return true;
}

bool ReceiveStep(ReceiveCallback callback, uint8_t* buffer) {
  PulseSystemTimer();
  if (EmergencyExit.load() != 0) return false;
  const bool file = StreamFileOpenNow();

  if (Rx().ThreadedIndex.load() >= kStackReceiveLimit) {
    if (file) {
      WaitTick();
      RxFeedback().RebufferRequest.store(0);
      ConsoleWrite("// Max number of packets reached! do not rebuffer!\n");
      return true;
    }
    SetStatusLine2("Stack overflow");
    LogConsole("Stack overflow ThreadedIndex=%d\n", Rx().ThreadedIndex.load());
    PurgeStackReset((Rx().ThreadedIndex.load() + 99) / 100);
    RequestAndWake(kExitStop);
    return false;
  }

  int length = 0;
  uint32_t sourceAddress = 0;
  uint16_t sourcePort = 0;
  if (file) {
    if (FileReaderPaused()) {
      StreamFileHold(OpenStreamFile());
      WaitTick();
      if (Rx().Last_Decoded_Time_Stamp.load() != 0) return true;
    }
    length = ReadStreamFileRecord(buffer);
    if (length < 0) {
      if (EndOfStreamFile()) return false;
      WaitTick();
      return true;
    }
  } else if (callback) {
    // The callback's datagram, then its source address and port.
    static_assert(kReceiveBufferSize >= kCallbackBufferSize);
    length = callback(buffer);
    sourceAddress = ReadLE32(buffer + kCallbackDataSize);
    sourcePort = ReadLE16(buffer + kCallbackDataSize + 4);
  } else {
    WaitTick();
    return true;
  }

  // The datagram that changed the stream, or one read while a restart was
  // asked meanwhile, belongs to the next start: the primary input keeps it
  // (with its socket) for that start.
  const bool primary = !file && callback == Rx().ReceiveCallbackA.load();
  if (Rx().StreamChangeRequest.load() == 3) {
    Rx().StreamChangeRequest.store(0);
    Rx().RestartForNewStream.store(true);
    if (primary && length > 0) KeepDatagramForNextStart(buffer, length);
    if (primary) ShowWhatWasReceivedBeforeTheChange(buffer);
    EmergencyExit.store(kExitFormatChange);
    LogLine("EmergencyExit(%d) <<<<<<<<<<<<<<<<<<<<<<<\n", 3);
    WakeDecoderUp();
    return false;
  }
  if (EmergencyExit.load() == kExitFormatChange && primary && length > 0) {
    KeepDatagramForNextStart(buffer, length);
    return false;
  }
  if (Rx().TransportStop.load()) return false;
  return HandleReceivedPacket(buffer, length, sourceAddress, sourcePort);
}

bool KeptStreamPictureSize(int* width, int* height) {
  return AnyKeptDatagram([&](const uint8_t* datagram, int length) {
    if (length < kPacketHeaderSize || length > kMaxPacketSize + 16) return false;
    uint8_t packet[kMaxPacketSize + 16];
    std::memcpy(packet, datagram, size_t(length));
    length = StripMpudpWrapper(packet, length);
    if (length < kPacketHeaderSize) return false;
    TransportPacketHeader h;
    ReadPacketHeader(&h, packet);
    return h.Type == PT_METADATA &&
           MetadataStatesPictureSize(packet + kPacketHeaderSize, length - kPacketHeaderSize, width, height);
  });
}

void SetReaderWaitForTest(void (*wait)()) { g_readerWait = wait; }

void ReceiveThread(int which) {
  uint8_t* buffer = nullptr;
  {
    platform::CsGuard g(SubsystemLock);
    buffer = static_cast<uint8_t*>(std::malloc(kReceiveBufferSize));
  }
  LogLine("Starting receive thread...\n");
  const ReceiveCallback callback = which == 0 ? Rx().ReceiveCallbackA.load() : Rx().ReceiveCallbackB.load();

  while (buffer && !Rx().TransportStop.load() && ReceiveStep(callback, buffer)) {
  }

  PulseSystemTimer();
  {
    platform::CsGuard g(Rx().DataStackLock);
    std::free(buffer);
  }
  PulseSystemTimer();
  PulseSystemTimer();
  LogLine(which == 0 ? "Receive thread-A TERMINATED...\n" : "Receive thread-B TERMINATED...\n");
  ReceiveThreadEnded(which);
}
