// Values of the program that the receive path reads and writes and the
// decoder core sets up: the picture geometry, the input choice and a few
// figures of the decoder thread. They outlive the transport's starts, in the
// process's ReceiveProcessValues (transport/transport_context.h), and every
// start's context reaches them by their names (Rx().ResW,
// Rx().StreamFilePath…): the lowest layer that uses them; the decoder core
// includes this header.
// The standards, field order and VR layout come with the outputs
// (output/output_globals.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "output/output_globals.h"
#include "platform/sync.h"
#include "transport/transport_context.h"
