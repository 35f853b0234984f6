// The one entry through which a coded picture becomes samples.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodecContext;

// Decodes the coded picture at p (length field first) into the context's
// target planes. The picture's own length field bounds every read. Returns
// the bytes consumed (4 + 3 + partitions read), or 0 when the header marker
// is wrong or the picture is damaged; a damaged picture is dropped like a
// repeat picture (pictureType 4, no rotation) and flagged in `damaged`.
// When the context's outputFormat is 0 or more and a destination is given,
// the picture is also converted into it (the decoder core always passes a
// negative format and no destination, so its pictures stay planar).
// A picture whose header gives another size than the context was opened for
// (a repeat picture too) is refused the same way as a wrong marker (result
// 0, pictureType 0), and the context keeps its width and height.
int DecodePicture(CodecContext* context, const uint8_t* p, const void* reserved, uint8_t* destination,
                  uint8_t* destinationU, uint8_t* destinationV, int pitch, int rows);
// As DecodePicture, but no read goes past p + available either (callers that
// hold the picture in a buffer of known size).
int DecodePictureBounded(CodecContext* context, const uint8_t* p, size_t available, uint8_t* destination,
                         uint8_t* destinationU, uint8_t* destinationV, int pitch, int rows);

// Picture decoders by type. Each reads its partitions from data up to end and
// returns the bytes read, or -1 when the data is damaged.
int DecodeIntraPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u,
                       uint8_t* v, uint8_t* blockModes, int width, int height);
int DecodeInterPicture(CodecContext* context, const uint8_t* data, const uint8_t* end, const uint8_t* referenceY,
                       const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* y, uint8_t* u, uint8_t* v);

// Two optional helper threads a picture decoder may run one job on.
using CodecWorkerCallback = int (*)(intptr_t argument);
int StartCodecWorkerThread1(CodecWorkerCallback callback, intptr_t argument);
int StartCodecWorkerThread2(CodecWorkerCallback callback, intptr_t argument);
int WaitCodecWorkerThread1();
int WaitCodecWorkerThread2();
void WaitForWorker(CodecContext* context);
