/*
 * Status texts and log lines reach the panel through shared buffers here, each guarded by its own
 * lock. SetStatusLine1 and SetStatusLine2 format into a local buffer first and copy into the
 * pending line under StatusLineLock; AppendPanelLogText collects lines under PanelTextLock and
 * then sets PanelEvent. Until PanelReady is set, for instance by TakeStatusLines, both paths drop
 * their text.
 */
#include "foundation/status_lines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"

StatusLineState StatusLines;
TextOutputLocks TextLocks;

namespace {
void SetStatusLine(char* pending, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  size_t len = std::strlen(text);
  while (len < size_t(kStatusLineMinLength)) text[len++] = ' ';
  text[len] = '\0';
  // The file write below comes after StatusLineLock is released, so a slow disk doesn't hold up
  // other users of the lines.
  if (!PanelReady.load()) return;
  {
    platform::CsGuard g(StatusLineLock);
    std::memcpy(pending, text, len + 1);
  }
  if (LogLevel.load() > 1) WriteLogFile(text);
}
}  // namespace

void SetStatusLine1(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SetStatusLine(PendingStatusLine1, format, ap);
  va_end(ap);
}

void SetStatusLine2(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  SetStatusLine(PendingStatusLine2, format, ap);
  va_end(ap);
}

void TakeStatusLines() {
  PanelReady = 1;
  platform::CsGuard g(StatusLineLock);
  PendingStatusLine1[0] = '\0';
  PendingStatusLine2[0] = '\0';
}

void AppendPanelLogText(const char* line) {
  if (!PanelReady.load()) return;
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  // The line, its line feed and the terminator must fit the text: a longer
  // line is cut.
  const size_t room = size_t(kPanelLogTextSize) - 2;
  if (len > room) len = room;
  {
    platform::CsGuard g(PanelTextLock);
    size_t used = strnlen(PanelLogText, size_t(kPanelLogTextSize) - 1);
    // With 1000 bytes used, a line of 22 still fits (1000 + 22 + 2 = 1024); one of 23 discards the
    // collected text.
    if (used + len + 2 > size_t(kPanelLogTextSize)) used = 0;  // starts again with this line
    std::memcpy(PanelLogText + used, line, len);
    PanelLogText[used + len] = '\n';
    PanelLogText[used + len + 1] = '\0';
  }
  PanelEvent.Set();
}
