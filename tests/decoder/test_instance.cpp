// Every run of this test program keeps its restart requests to itself: the
// restart event can be reached from other processes of the same user (other
// test programs running in parallel among them), so the program takes an
// instance name of its own before any event is made, and removes its
// semaphore when it ends.
#include <semaphore.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
std::string InstanceName() { return "decodertest" + std::to_string(getpid()); }

void RemoveSemaphore() {
  sem_unlink(("/quellvane." + std::to_string(getuid()) + "." + InstanceName() + ".QuellvaneRestartDecoder").c_str());
}

const bool instanceSet = [] {
  setenv("QUELLVANE_INSTANCE", InstanceName().c_str(), 1);
  std::atexit(&RemoveSemaphore);
  return true;
}();
}  // namespace
