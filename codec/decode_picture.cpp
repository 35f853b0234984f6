#include "codec/decode_picture.h"

#include <thread>

#include "codec/codec_context.h"
#include "codec/picture_format.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "picture/output_dispatch.h"
#include "platform/sync.h"

namespace {

struct WorkerRecord {
  CodecWorkerCallback callback = nullptr;
  intptr_t argument = 0;
  int result = 0;
  std::thread thread;
};
WorkerRecord workers[2];

int StartWorker(WorkerRecord& w, CodecWorkerCallback callback, intptr_t argument) {
  if (w.thread.joinable()) w.thread.join();
  w.callback = callback;
  w.argument = argument;
  w.result = 0;
  w.thread = std::thread([&w] {
    platform::SetCurrentThreadName("qv-codec-worker");
    w.result = w.callback(w.argument);
  });
  return 1;
}

int WaitWorker(WorkerRecord& w) {
  if (w.thread.joinable()) w.thread.join();
  return w.result;
}

void ConvertDecodedPicture(const CodecContext* c, uint8_t* destination, uint8_t* destinationU, uint8_t* destinationV,
                           int pitch, int rows) {
  OutputPictureSource source;
  source.currentY = c->currentY;
  source.currentU = c->currentU;
  source.currentV = c->currentV;
  source.targetY = c->targetY;
  source.targetU = c->targetU;
  source.targetV = c->targetV;
  source.width = c->width;
  source.height = c->height;
  source.chromaFormat = c->chromaFormat;
  source.pictureType = c->pictureType;
  OutputRequest request;
  request.context = &source;
  request.destination = destination;
  request.destinationU = destinationU;
  request.destinationV = destinationV;
  request.pitch = pitch;
  request.rows = rows;
  request.format = c->outputFormat;
  ConvertOutput(&request);
}

}  // namespace

int StartCodecWorkerThread1(CodecWorkerCallback callback, intptr_t argument) {
  return StartWorker(workers[0], callback, argument);
}
int StartCodecWorkerThread2(CodecWorkerCallback callback, intptr_t argument) {
  return StartWorker(workers[1], callback, argument);
}
int WaitCodecWorkerThread1() { return WaitWorker(workers[0]); }
int WaitCodecWorkerThread2() { return WaitWorker(workers[1]); }

void WaitForWorker(CodecContext* context) {
  if (context->workerIdle == 0) WaitCodecWorkerThread1();
  context->workerIdle = 1;
}

int DecodePictureBounded(CodecContext* c, const uint8_t* p, size_t available, uint8_t* destination,
                         uint8_t* destinationU, uint8_t* destinationV, int pitch, int rows) {
  WaitForWorker(c);
  c->headerFlag = 1;
  c->damaged = 0;
  if (available < size_t(kCodedPictureHeadBytes)) {
    c->pictureType = 0;
    return 0;
  }
  uint32_t length = 0;
  ReadLengthLE32(p, &length);
  const size_t total = size_t(length) + 4 < available ? size_t(length) + 4 : available;
  const uint8_t* end = p + total;
  if (total < size_t(kCodedPictureHeadBytes)) {
    c->pictureType = 0;
    return 0;
  }
  int type = 0, width = 0, height = 0, flag = 0;
  if (ParsePictureHeader(p + 4, &type, &width, &height, &flag) == 0) {
    c->pictureType = 0;
    return 0;
  }
  if (width != c->openWidth || height != c->openHeight) {
    // The buffers hold the open size only; a picture of another size would
    // be written past them.
    LogConsoleThrottled("Picture %dx%d refused by a %dx%d decoder\n", width, height, c->openWidth, c->openHeight);
    c->pictureType = 0;
    c->damaged = 1;
    return 0;
  }
  c->pictureType = type;
  // The size equals the open size (checked above). Neighbour slices read it
  // while this picture decodes, so it is written only when it changes.
  if (c->width != width) c->width = width;
  if (c->height != height) c->height = height;
  c->headerFlag = flag;
  const uint8_t* data = p + kCodedPictureHeadBytes;
  int used = 0;
  switch (type) {
    case kPictureIntra:
      c->regionMode = 0;
      if (c->modelsKept == 0) ClearModels(c);
      used = DecodeIntraPicture(c, data, end, c->targetY, c->targetU, c->targetV, c->blockModes, width, height);
      ClearModels(c);
      break;
    case kPictureInter:
    case kPictureInterRegion:
      c->regionMode = type == kPictureInterRegion ? 1 : 0;
      used = DecodeInterPicture(c, data, end, c->currentY, c->currentU, c->currentV, c->targetY, c->targetU,
                                c->targetV);
      break;
    default:
      break;
  }
  if (used < 0 || c->damaged) {
    // The target set holds a partial picture; keep showing the last one.
    // Block-fill mode stays on until a region header switches it off, intra
    // pictures included; an intra picture sent while it is on is read as
    // block-fill data and usually fails here.
    LogConsoleThrottled("Damaged picture dropped (%dx%d, type %d%s)\n", width, height, type,
                        c->blockFillMode ? ", block-fill mode on" : "");
    c->damaged = 1;
    c->pictureType = kPictureRepeat;
    c->modelsKept = 0;
    CodecPoolMerge(c->pool);
    return 0;
  }
  // The built-in output conversion. The decoder core switches it off before
  // every picture (a negative outputFormat), so there the picture stays
  // planar; a caller that sets a format and hands a destination gets the
  // picture converted into it (the current set for a repeat picture).
  if (c->outputFormat >= 0 && destination != nullptr)
    ConvertDecodedPicture(c, destination, destinationU, destinationV, pitch, rows);
  if (c->sliceBelow == nullptr && c->sliceAbove == nullptr) SwapReferencePictures(c);
  c->modelsKept = 0;
  CodecPoolMerge(c->pool);
  c->pictureCount += 1;
  return kCodedPictureHeadBytes + used;
}

int DecodePicture(CodecContext* c, const uint8_t* p, const void* reserved, uint8_t* destination,
                  uint8_t* destinationU, uint8_t* destinationV, int pitch, int rows) {
  (void)reserved;
  uint32_t length = ReadLE32(p);
  return DecodePictureBounded(c, p, size_t(length) + 4, destination, destinationU, destinationV, pitch, rows);
}
