// The crash report: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// that run on an alternate stack, print and log where the process failed
// and why, then hand the signal on to what handled it before (a sanitizer's
// report, or the default action), so the process never ends with exit code 0.
// Everything the handlers do is async-signal-safe: fixed buffers, write(2),
// no locks, no allocation. SIGINT and SIGTERM are left to the stop path.
#pragma once

#include <cstdint>

// Installs the handlers once per process (later calls only prepare the
// calling thread's alternate stack).
void InstallCrashReport();
// Gives the calling thread an alternate signal stack unless it has one.
void PrepareCrashReportStack();

// The exception code a signal stands for (the codes of the name table:
// 0xC0000005 "Access Violation" and so on). stackPointer is the failing
// thread's stack pointer (a fault just below it is a stack overflow).
uint32_t ExceptionCodeForSignal(int signal, int signalCode, const void* faultAddress, const void* stackPointer);
// The name of an exception code; "C++ Exception" for codes outside the
// table; null for 0x40000005, 0x80000003 and 0x80000004, which have none.
const char* ExceptionCodeText(uint32_t code);

// Prints the reason line ("Reason: %s At Address %p") on standard error;
// nothing for the three codes without a name.
void ExceptionCodeName(uint32_t code, const void* address);
// Prints and logs the report of an exception: the failing instruction's
// address, the code and the address the fault concerns, then the reason.
void ReportUnhandledException(uint32_t code, const void* address, const void* dataAddress);
