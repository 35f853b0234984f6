// The crash report. Only async-signal-safe calls below the handler.
#include "decoder/crash_report.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "foundation/log.h"

namespace {

// Turns fatal signals into a crash report on stderr and in the log file, then lets the earlier
// signal action run. InstallCrashReport hooks the handler once per process, while
// PrepareCrashReportStack serves only the calling thread. On a signal, CrashHandler maps it to an
// exception code, ReportUnhandledException writes three values to both outputs, and the code's
// name follows on stderr. The text is built in fixed buffers, with no heap use on that path.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;
// Absent from kNames, so ExceptionCodeText falls through to "C++ Exception" for it.
constexpr uint32_t kAbortCode = 0xE0000006;

std::atomic<bool> g_installed{false};
struct sigaction g_previous[NSIG];
// Offset of local time from UTC at installation (seconds), for the log's
// time stamps: the handler cannot ask the time zone.
long g_utcOffset = 0;
// The crash report text of the log lines.
char g_reportText[512];

struct CodeName {
  uint32_t code;
  const char* name;
};
constexpr CodeName kNames[] = {
    {0x00000000, "Wait 0"},
    {0x00000080, "Abandoned Wait 0"},
    {0x000000C0, "User APC"},
    {0x00000102, "Timeout"},
    {0x00000103, "Pending"},
    {0x80000001, "Guard Page Violation"},
    {0x80000002, "Data Type Misalignment"},
    {0xC0000005, "Access Violation"},
    {0xC0000006, "In Page Error"},
    {0xC0000017, "No Memory"},
    {0xC000001D, "Illegal Instruction"},
    {0xC0000025, "Noncontinuable Exception"},
    {0xC0000026, "Invalid Disposition"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0xC000008D, "Float Denormal Operand"},
    {0xC000008E, "Divide by Zero"},
    {0xC000008F, "Float Inexact Result"},
    {0xC0000090, "Float Invalid Operation"},
    {0xC0000091, "Float Overflow"},
    {0xC0000092, "Float Stack Check"},
    {0xC0000093, "Float Uderflow"},
    {0xC0000094, "Integer Divide by Zero"},
    {0xC0000095, "Integer Overflow"},
    {0xC0000096, "Privileged Instruction"},
    {0xC00000FD, "Stack Overflow"},
    {0xC000013A, "Ctrl+C Exit"},
};

// ---- signal-safe text ----

struct Text {
  char* buffer;
  size_t size;
  size_t length = 0;
  Text(char* b, size_t s) : buffer(b), size(s) { buffer[0] = '\0'; }
  // Text that does not fit is cut silently; one byte stays reserved for the NUL, so the buffer
  // remains a valid C string.
  Text& Add(const char* s) {
    while (*s && length + 1 < size) buffer[length++] = *s++;
    buffer[length] = '\0';
    return *this;
  }
  // Digits come out lowest first and are reversed: 0x1f yields 'f', '1' and then "0x1f". The do
  // loop makes zero print as "0x0".
  Text& Hex(uint64_t v) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && n < 16);
    char out[19] = {'0', 'x'};
    for (int i = 0; i < n; ++i) out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
    return Add(out);
  }
  // Pads with zeros to at least width and does not shorten: 7 at width 2 gives "07", 2024 at width
  // 1 stays whole. A negative value prints as zero.
  Text& Dec(long v, int width) {
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0 : static_cast<unsigned long>(v);
    do {
      digits[n++] = char('0' + u % 10);
      u /= 10;
    } while (u && n < 23);
    while (n < width && n < 23) digits[n++] = '0';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return Add(out);
  }
};

// A write may take only part of the bytes, so the loop goes on from where it stopped; an error or
// a negative descriptor ends it silently.
void WriteAll(int fd, const char* s, size_t n) {
  while (fd >= 0 && n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}
void Print(const char* s) { WriteAll(STDERR_FILENO, s, strlen(s)); }

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(long z, long* y, long* m, long* d) {
  // Counts from 1 March of year 0, so a leap day is the last day of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306, month index 10. That gives 1
  // January, and the year 1600 + 369 + 1 = 1970.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// One log line as WriteLogFile writes it: the local time stamp, a blank and
// the text.
void LogCrashLine(const char* line) {
  std::FILE* file = LogFile.load();
  if (!file) return;
  // Writing to the descriptor bypasses the stdio buffer and its lock, which the interrupted thread
  // may hold.
  const int fd = fileno(file);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const long local = long(ts.tv_sec) + g_utcOffset;
  long days = local / 86400, secs = local % 86400;
  // Before 1970 the remainder is negative: local -1 becomes day -1 and second 86399, which is
  // 1969.12.31 23:59:59.
  if (secs < 0) secs += 86400, days -= 1;
  long y, m, d;
  CivilFromDays(days, &y, &m, &d);
  char stamp[96];
  Text t(stamp, sizeof stamp);
  t.Add("[").Dec(y, 1).Add(".").Dec(m, 2).Add(".").Dec(d, 2).Add(" ");
  t.Dec(secs / 3600, 2).Add(":").Dec(secs / 60 % 60, 2).Add(":").Dec(secs % 60, 2).Add(".");
  t.Dec(ts.tv_nsec / 1000000, 3).Add("] ");
  WriteAll(fd, stamp, t.length);
  WriteAll(fd, line, strlen(line));
  WriteAll(fd, "\n", 1);
}

void CrashHandler(int signal, siginfo_t* info, void* context) {
  const void* pc = nullptr;
  const void* sp = nullptr;
#if defined(__x86_64__)
  if (context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    pc = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RSP]);
  }
#endif
  const void* data = info ? info->si_addr : nullptr;
  const int code = info ? info->si_code : 0;
  // Without the x86-64 registers pc and sp are null: the fault address then stands in for the code
  // address, and the stack overflow test cannot match.
  ReportUnhandledException(ExceptionCodeForSignal(signal, code, data, sp), pc ? pc : data, data);
  // Hand the signal on to what handled it before (never back to us): it is
  // delivered as this handler returns.
  struct sigaction previous = g_previous[signal];
  // An ignored signal would be dropped when raised below; the default action ends the process
  // instead.
  if (previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(signal, &previous, nullptr);
  raise(signal);
}

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    // The stack is switched off before it is freed, or a later signal on this thread would run in
    // released memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack t_altStack;

}  // namespace

void PrepareCrashReportStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return;
  // A stack in place (one a sanitizer set up, or ours) stays.
  if (!(current.ss_flags & SS_DISABLE)) return;
  if (!t_altStack.memory) t_altStack.memory = std::malloc(kAltStackSize);
  if (!t_altStack.memory) return;
  stack_t stack{};
  stack.ss_sp = t_altStack.memory;
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, nullptr);
}

void InstallCrashReport() {
  PrepareCrashReportStack();
  // A second pass would save CrashHandler as its own predecessor in g_previous, and the hand-over
  // would loop. The stack is prepared before this test so that later callers on other threads
  // still get theirs.
  if (g_installed.exchange(true)) return;
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) g_utcOffset = local.tm_gmtoff;
  for (int s : kSignals) {
    struct sigaction action{};
    action.sa_sigaction = &CrashHandler;
    // SA_ONSTACK matters for a stack overflow, when the normal stack has no room left for the
    // handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, &g_previous[s]);
  }
}

uint32_t ExceptionCodeForSignal(int signal, int signalCode, const void* faultAddress, const void* stackPointer) {
  switch (signal) {
    case SIGSEGV: {
      // A fault in the guard area just below the stack pointer.
      const uintptr_t a = reinterpret_cast<uintptr_t>(faultAddress), s = reinterpret_cast<uintptr_t>(stackPointer);
      // With the stack pointer at 0x7000, a fault at 0x6ff8 lies 8 bytes below and counts as an
      // overflow. So does one less than 256 bytes above, while 64 KiB or more below is an access
      // violation.
      if (s && a && (a >= s ? a - s < 256 : s - a < 64 * 1024)) return 0xC00000FD;
      return 0xC0000005;
    }
    case SIGBUS:
      return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL:
      return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;
      }
    default:
      // An abort (an uncaught C++ exception ends this way): a code outside
      // the table.
      return kAbortCode;
  }
}

const char* ExceptionCodeText(uint32_t code) {
  // Null makes ExceptionCodeName print nothing for these codes.
  if (code == 0x40000005 || code == 0x80000003 || code == 0x80000004) return nullptr;
  for (const CodeName& n : kNames)
    if (n.code == code) return n.name;
  return "C++ Exception";
}

void ExceptionCodeName(uint32_t code, const void* address) {
  const char* name = ExceptionCodeText(code);
  if (!name) return;
  char line[256];
  Text t(line, sizeof line);
  t.Add("\n***UNHANDLED EXCEPTION****\n").Add("Reason: ").Add(name).Add(" At Address ");
  t.Hex(reinterpret_cast<uintptr_t>(address)).Add("\n\n");
  Print(line);
}

void ReportUnhandledException(uint32_t code, const void* address, const void* dataAddress) {
  // The three lines share the label "Address="; in order they hold the code address, the exception
  // code and the data address.
  const uint64_t values[3] = {reinterpret_cast<uintptr_t>(address), code, reinterpret_cast<uintptr_t>(dataAddress)};
  Print("Exeption error: !\n ");
  for (uint64_t v : values) {
    char line[64];
    Text t(line, sizeof line);
    t.Add("Address=").Hex(v).Add("\n");
    Print(line);
  }
  LogCrashLine("Exeption error");
  for (uint64_t v : values) {
    Text t(g_reportText, sizeof g_reportText);
    t.Add("Address=").Hex(v);
    LogCrashLine(g_reportText);
  }
  ExceptionCodeName(code, address);
}
