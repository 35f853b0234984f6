// Values of the program that the receive path reads and writes and the
// decoder core sets up: the picture geometry, the input choice and a few
// figures of the decoder thread. They are members of the receive path's
// context (transport/transport_context.h: Rx().ResW, Rx().StreamFilePath…),
// the lowest layer that uses them; the decoder core includes this header.
// The standards, field order and VR layout come with the outputs
// (output/output_globals.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_globals.h"
#include "platform/sync.h"
#include "transport/transport_context.h"
