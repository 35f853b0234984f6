// The decoder core's process-wide state, in one place. The process runs one
// decoder at a time (one decoder thread, its slice threads, the watchdogs
// and the one stop path), started again and again by the player window, the
// console playback, the HTTP control and the front panel through entry
// points that take no state of their own; what they share is named here:
//
// - Options (decoder/startup_settings.h): the decoder's option values, one
//   object filled by the option table at every start and read by every
//   thread of the start. The raw playback file in it stays open across
//   starts.
// - The ports and hooks the programs bind once before the first start
//   (BindDecoderSubsystems, BindPanel) and every thread of every start
//   calls through; a test binds its stand-ins the same way before it
//   starts the decoder: TransportPortInUse, VideoPortInUse and
//   AudioPortInUse (decoder/media_ports.h), CodecPortInUse
//   (decoder/codec_port.h), DecoderHooksInUse (decoder/decoder_core.h),
//   CommandLineHooksInUse (decoder/startup_settings.h) and
//   WatchdogSettingsInUse (decoder/watchdogs.h). The watchdogs and the stop
//   path reach them from threads no start hands anything to.
// - The events the player window waits on (RestartDecoderEvent,
//   SystemReqStartEvent, decoder/decoder_core.h; the restart request is
//   also seen by other processes of the user), and ConsoleStopSignal
//   (decoder/decoder_core.h), which a signal handler sets and so must be a
//   lock-free value outside any object.
// - The threads of the one decoder: SliceStopFlag, SliceStartEvent,
//   SliceThreadHandle and DecoderThreadHandle (decoder/decoder_core.h), and
//   the slice areas and target planes the decoder thread hands the slice
//   threads (SliceAreaData, SliceTargetPlanes, decoder/slice_threads.h).
//   The stop path, which runs on whichever thread asks for the stop (a
//   watchdog's included), waits on them.
// - What the decoder thread writes and other parts read across starts:
//   ResyncTime and StatusHoldCycles (decoder/decoder_thread.h; the panel's
//   standby picture sets the hold too), VideoBufferColorSpace,
//   PanelTestSignal and StreamFileRefused (decoder/decoder_core.h),
//   AvClockDifferenceMs (decoder/timing.h). The front panel's menu, the
//   status lines and the console playback read them between and after
//   starts. (What only the decoder thread uses is a member of its run.)
// - The picture geometry beside ResW and ResH (transport/shared_values.h):
//   FrameRate, IsPal, StreamPictureHeight and StreamStatedSize
//   (decoder/resolution.h), loaded at every start under SubsystemLock; the
//   stream's own height and the size it states hold for the process (the
//   stated size is also saved with the geometry, and the decoder thread's
//   restart path sets it).
// - The decoder thread's picture buffers (WorkPicture, PreviousFieldPicture,
//   BannerPicture, BannerScratch, OsdPicture, decoder/standby.h), allocated
//   together at each start of the decoder thread and again when the output
//   size changes. Only the decoder thread uses them, through the standby,
//   on-screen text and composition files; they are the one object of a
//   decoder-thread context still to come, not state the process needs.
// - The one performance clock thread of the process (PerfClockRun,
//   PerfClockRunning, decoder/utility_routines.h).
#pragma once

#include "decoder/codec_port.h"
#include "decoder/decoder_core.h"
#include "decoder/decoder_thread.h"
#include "decoder/media_ports.h"
#include "decoder/resolution.h"
#include "decoder/slice_threads.h"
#include "decoder/standby.h"
#include "decoder/startup_settings.h"
#include "decoder/timing.h"
#include "decoder/utility_routines.h"
#include "decoder/watchdogs.h"
