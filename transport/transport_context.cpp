#include "transport/transport_context.h"

#include <mutex>
#include <utility>

namespace {

// The context bound to this thread (null: none). The library is linked into
// the programs, never loaded later, so the thread's slot is at a fixed
// offset: a read is one load, with no call to find it.
__attribute__((tls_model("initial-exec"))) thread_local TransportContext* t_bound = nullptr;

// The current start's context and the one before it. Neither is ever
// destroyed with the process's objects, so a thread still running at exit
// finds its context.
struct Starts {
  std::mutex lock;
  std::shared_ptr<TransportContext> current;
  std::shared_ptr<TransportContext> previous;
};

Starts& StartsRecord() {
  static Starts* starts = new Starts;
  return *starts;
}

// The current start's context, for threads without a binding.
std::atomic<TransportContext*> g_current{nullptr};

}  // namespace

ReceiveProcessValues& RxProcess() {
  // Made on first use, so that the values the decoder core sets before the
  // first start and the threads of every start meet in the same object
  // whatever the order in which the process's objects are constructed.
  static ReceiveProcessValues* values = new ReceiveProcessValues;
  return *values;
}

namespace {
// Rx() before any start: the first context, made here.
[[gnu::noinline]] TransportContext& FirstContext() { return *CurrentTransportContext(); }
}  // namespace

TransportContext& Rx() {
  if (TransportContext* c = t_bound) return *c;
  if (TransportContext* c = g_current.load(std::memory_order_acquire)) return *c;
  return FirstContext();
}

std::shared_ptr<TransportContext> CurrentTransportContext() {
  Starts& s = StartsRecord();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.current) {
    s.current = std::make_shared<TransportContext>();
    g_current.store(s.current.get(), std::memory_order_release);
  }
  return s.current;
}

std::shared_ptr<TransportContext> BeginTransportContext() {
  auto next = std::make_shared<TransportContext>();
  std::shared_ptr<TransportContext> released;
  {
    Starts& s = StartsRecord();
    std::lock_guard<std::mutex> g(s.lock);
    // The context two starts back goes once its threads have let go; the one
    // just ended stays until the next start.
    released = std::exchange(s.previous, std::exchange(s.current, next));
    g_current.store(next.get(), std::memory_order_release);
  }
  return next;
}

TransportContextScope::TransportContextScope(std::shared_ptr<TransportContext> context)
    : held_(std::move(context)), outer_(t_bound) {
  t_bound = held_.get();
}

TransportContextScope::~TransportContextScope() { t_bound = outer_; }
