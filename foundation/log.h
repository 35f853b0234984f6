// Diagnostic log file, console and debugger output.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// The process's one log: its level (setting "LOG") and open file.
struct LogOutputState {
  std::atomic<int> LogLevel{0};
  std::atomic<std::FILE*> LogFile{nullptr};
};
extern LogOutputState LogOutput;

inline constexpr auto& LogLevel = LogOutput.LogLevel;  // setting "LOG": 0 none, 1 file, 2+ verbose
inline constexpr auto& LogFile = LogOutput.LogFile;  // the open log file or null (swapped under the write flag)

void OpenLogFile(int index);  // -1: "qvp_log.txt"
// Opens the log file at a path for appending, closing the open one.
void OpenLogFileAt(const std::string& path);
void CloseLogFile();
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLogFile(const char* text);
void LogConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogConsoleThrottled(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A flood of one event whose lines would otherwise be written again for
// every packet (a source whose stream is erased and created again for each
// datagram). Before it writes the event's lines the caller asks
// LogBlockRepeats(key), and after writing them it calls EndLogBlock(key).
// Once the block of a key has been written twice in a row (nothing else
// between), each further one that comes within a second of the one before
// while the file takes nothing else is counted: LogBlockRepeats says true
// and the caller writes nothing. The count is written as one line,
// "... (KEY: repeated N times)", before the next other line the log file
// takes, or when the log file is closed or opened anew. Without a log file
// nothing is counted.
bool LogBlockRepeats(const std::string& key);
void EndLogBlock(const std::string& key);
void CreateDebugConsole();
void OpenDebugConsole();
// Frees the console: console text goes nowhere until it is opened again.
void FreeDebugConsole();

// Builds the time stamp "[%d.%02d.%02d %02d:%02d:%02d.%03d]" of the current
// local time into out (at least 64 bytes); returns its length.
int FormatLogTimeStamp(char* out, size_t size);
// Prints a finished text on the console (standard output), never as a format.
void ConsoleWrite(const char* text);
// printf-style console output, bounded to 512 bytes.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
