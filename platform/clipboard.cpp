/*
 * Passes clipboard requests to the installed service, which is copied under the lock and called
 * after its release, so that a slow call keeps nobody waiting for the mutex; a missing function
 * gives false.
 */
#include "platform/clipboard.h"

#include <mutex>

namespace platform {

namespace {
std::mutex serviceMutex;
ClipboardService installed;

ClipboardService Current() {
  std::lock_guard<std::mutex> g(serviceMutex);
  return installed;
}
}  // namespace

void InstallClipboardService(const ClipboardService& service) {
  std::lock_guard<std::mutex> g(serviceMutex);
  installed = service;
}

bool ClipboardSetText(const std::string& text) {
  const ClipboardService s = Current();
  return s.setText && s.setText(text);
}

bool ClipboardGetText(std::string* text) {
  const ClipboardService s = Current();
  return s.getText && text && s.getText(text);
}

}  // namespace platform
