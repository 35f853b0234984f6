#include "transport/transport_context.h"

TransportContext& Rx() {
  // Made on first use, so that the values the decoder core sets before the
  // first start and the threads of every start meet in the same object
  // whatever the order in which the process's objects are constructed; kept
  // to the end of the process, so that a thread still running at exit finds
  // it.
  static TransportContext* context = new TransportContext;
  return *context;
}
