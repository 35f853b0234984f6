#include "output/output_globals.h"

// Made on first use, whatever the order in which the process's objects are
// constructed, and kept to the end of the process, so that a thread or an
// object's destructor still running at exit finds them.
OutputValues& Out() {
  static OutputValues* values = new OutputValues;
  return *values;
}

ReceiveFeedback& RxFeedback() {
  static ReceiveFeedback* feedback = new ReceiveFeedback;
  return *feedback;
}
