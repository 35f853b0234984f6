// Sharing the front panel with the appliance's other applications.
//
// Each application has a named event "<NAME>_LCD" (shared between the
// processes of the user). An application hands the panel to another by
// setting that one's event; the receiver's sharing thread resets it and
// takes the panel up. Which applications take part is told by the keys
// "<NAME>_LCD" of the INI file's section "QuellvaneMediaPlayerHD": a
// non-empty value makes the application a peer.
#include <memory>
#include <mutex>
#include <string>

#include "panel/front_panel.h"
#include "panel/test_hooks.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/profile.h"
#include "platform/shared_event.h"


namespace {

// The names of the table as it was before any entry was removed: the peer
// slots and Panel.LCDTargetIndex count in this order.
const char* const kApplicationNames[kPanelApplications] = {"ENCODER", "DECODER", "STUDIO", "PLAYOUT", "RECORDER"};
constexpr int kFirstApplicationId = 10000;

std::mutex sharingMutex;  // guards the events and the thread object
std::shared_ptr<platform::SharedEvent> ownEvent;
std::shared_ptr<platform::SharedEvent> peerEvents[kPanelApplications + 1];
std::unique_ptr<platform::Thread> sharingThread;
std::atomic<bool> sharingRun{false};  // the thread's handle in the system's own form
std::atomic<void (*)()> takenHook{nullptr};

std::string EventName(const char* application) { return std::string(application) + "_LCD"; }

std::shared_ptr<platform::SharedEvent> Own() {
  std::lock_guard<std::mutex> g(sharingMutex);
  return ownEvent;
}

void CloseSharingEvents() {
  std::lock_guard<std::mutex> g(sharingMutex);
  ownEvent.reset();
  for (auto& e : peerEvents) e.reset();
}

// The thread object of an ended sharing thread is joined by the next
// set-up (never by the thread itself).
void JoinEndedSharingThread() {
  std::unique_ptr<platform::Thread> ended;
  {
    std::lock_guard<std::mutex> g(sharingMutex);
    if (sharingThread && !sharingRun.load()) ended = std::move(sharingThread);
  }
  if (ended) ended->Join();
}

}  // namespace

std::string PanelSharingFile() { return SettingsFolder() + "qvn_panel.ini"; }

void SetPanelTakenHookForTest(void (*hook)()) { takenHook.store(hook); }

int InitLCDSharing(const char* ownName) {
  if (const int peers = Panel.PanelPeerCount.load()) return peers;
  JoinEndedSharingThread();
  // The entries of the other applications.
  int own = -1;
  std::string entries[kPanelApplications];
  bool anyEntry = false;
  const std::string file = PanelSharingFile();
  for (int k = 0; k < kPanelApplications; ++k) {
    if (std::string(kApplicationNames[k]) == ownName) {
      own = k;
      continue;
    }
    entries[k] = platform::GetProfileText(file, kPanelSharingSection, EventName(kApplicationNames[k]), "", 100);
    anyEntry = anyEntry || !entries[k].empty();
  }
  // The pause lets a peer that is starting too settle; without any peer
  // entry there is no one to wait for.
  if (anyEntry) platform::SleepMs(200);
  InitLCD();
  // The own event starts set, so the sharing thread takes the panel first.
  std::shared_ptr<platform::SharedEvent> ownShared = platform::SharedEvent::Create(EventName(ownName), true);
  if (ownShared) ownShared->Set();
  int count = 0;
  bool peer[kPanelApplications] = {};
  std::shared_ptr<platform::SharedEvent> slots[kPanelApplications];
  if (ownShared) {
    for (int k = 0; k < kPanelApplications; ++k) {
      if (k == own || entries[k].empty()) continue;
      slots[k] = platform::SharedEvent::Create(EventName(kApplicationNames[k]), false);
      if (slots[k]) {
        peer[k] = true;
        ++count;
      }
    }
  }
  for (int k = 0; k < kPanelApplications; ++k)
    if (!peer[k]) RemoveMenuItem(Panel.PanelApplicationTable, kFirstApplicationId + k);
  if (count == 0) {
    Panel.PanelPeerCount = 0;
    return 0;  // the own event closes with ownShared
  }
  {
    std::lock_guard<std::mutex> g(sharingMutex);
    ownEvent = ownShared;
    for (int k = 0; k < kPanelApplications; ++k) peerEvents[k] = slots[k];
    sharingRun = true;
    sharingThread = std::make_unique<platform::Thread>();
    if (!sharingThread->Start([] { PanelSharingThread(); }, 0, "qv-panel-share")) sharingRun = false;
  }
  Panel.PanelPeerCount = count;
  return count;
}

void PanelSharingThread() {
  const std::shared_ptr<platform::SharedEvent> own = Own();
  while (own && sharingRun.load()) {
    if (!own->Wait(500)) continue;
    // A peer handed the panel back (or this is the start).
    own->Reset();
    platform::SleepMs(100);
    if (!sharingRun.load()) break;
    if (!IsLCDPortOpen()) TakePanel();
    if (auto hook = takenHook.load()) hook();
  }
  sharingRun = false;
  CloseSharingEvents();
}

void SwitchLCDTo(int release) {
  if (Panel.PanelPeerCount.load() <= 0) return;
  if (Panel.LCDTargetIndex.load() < 0) Panel.LCDTargetIndex = 0;
  const int target = Panel.LCDTargetIndex.load();
  std::shared_ptr<platform::SharedEvent> targetEvent, own;
  {
    std::lock_guard<std::mutex> g(sharingMutex);
    if (target < kPanelApplications) targetEvent = peerEvents[target];
    own = ownEvent;
  }
  if (targetEvent) {
    targetEvent->Set();
    if (!release) {
      for (int k = 0; k < 200; ++k) {
        if (!targetEvent->IsSet()) return;  // the peer took the panel
        platform::SleepMs(10);
      }
      // No one took it: the decoder takes it back.
      targetEvent->Reset();
      if (own) own->Set();
      return;
    }
  }
  if (sharingRun.exchange(false) && own) own->Set();
}

int SelectLCDTarget(int itemId) {
  if (itemId < kFirstApplicationId || itemId >= kFirstApplicationId + kPanelApplications) return 0;
  Panel.LCDTargetIndex = itemId - kFirstApplicationId;
  return 1;
}

void StopLCDSharing() {
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard<std::mutex> g(sharingMutex);
    thread = std::move(sharingThread);
    sharingRun = false;
  }
  if (thread) thread->Join();
  CloseSharingEvents();
  Panel.PanelPeerCount = 0;
}

void ResetPanelSharingForTest() {
  StopLCDSharing();
  for (int k = 0; k < kPanelApplications; ++k)
    Panel.PanelApplicationTable[k] = MenuItem{kApplicationNames[k], nullptr, kFirstApplicationId + k};
  Panel.PanelApplicationTable[kPanelApplications] = MenuItem{nullptr, nullptr, 0};
  Panel.LCDTargetIndex = -1;
}
