// The output layer's process-wide state, in one place:
// - OutputValues and ReceiveFeedback (output/output_globals.h, reached
//   through Out() and RxFeedback()): the start-up values the outputs read
//   and the jitter feedback between the video output and the receive path.
//   The process runs one set of output components at a time, and the
//   decoder core, the outputs' threads and the receive path all read them.
// - CVideoOutputComponent::ResizeOutputPictureHook
//   (output/video_output.h): the picture layer's resize, which the decoder
//   binds once (BindDecoderSubsystems) because the output sits below the
//   layers that could hand it in.
// - VrFrameSource's copy lock (output/vr/vr_frame_source.h): copies of
//   every frame source are serialised, across the sources of the process.
// - The recordings into pipes that the starts share (RecordingTarget,
//   output/recording_file.cpp, by path): a pipe carries one stream for the
//   process's life, whichever start writes it.
#pragma once

#include "output/output_globals.h"
#include "output/video_output.h"
#include "output/vr/vr_frame_source.h"
