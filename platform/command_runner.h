// Running a program: an argument vector, never a shell; the child gets
// none of our open files (standard input from /dev/null, standard output
// and error captured); a time-out ends it. Programs named without a folder
// are looked up in the system folders only (/usr/sbin, /usr/bin, /sbin,
// /bin), never through PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct CommandResult {
  bool started = false;
  int startError = 0;     // errno when it did not start (ENOENT: no such program)
  bool timedOut = false;  // ended by the time-out
  int exitCode = -1;      // its exit status; -1 when a signal ended it
  std::string output;     // standard output and error, at most 64 KB
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs argv and waits for it, at most timeoutMs.
  virtual CommandResult Run(const std::vector<std::string>& argv, uint32_t timeoutMs) = 0;
  // Starts argv and returns at once; the process is waited for in the
  // background. The result says whether it started.
  virtual CommandResult Start(const std::vector<std::string>& argv) = 0;
  // Whether a program of that name can be found.
  virtual bool Available(const std::string& name) = 0;
};

CommandRunner& SystemCommandRunner();
// The path a program name stands for ("" when there is none): a name with a
// "/" as it is, when it is an executable file; else the first executable
// file of that name in the system folders.
std::string FindSystemProgram(const std::string& name);

}  // namespace platform
