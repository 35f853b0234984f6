/*
 * Runs system programs directly, without a shell, and reports how they ended. A name is first
 * resolved to an executable path; Launch then forks, and a pipe that closes on exec tells the
 * parent whether the program really started. Run goes on to collect the output and the exit code,
 * while Start returns at once and leaves a detached thread to reap the child.
 */
#include "platform/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/sync.h"
#include "platform/time.h"

namespace platform {

namespace {

constexpr size_t kOutputLimit = 64 * 1024;

// A directory can carry the execute bit too, so the path must also be a regular file; stat follows
// symbolic links.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// In the child after fork: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int in, int out, int errorPipe) {
  ::setpgid(0, 0);
  // An ignored signal stays ignored across exec: the program run gets
  // SIGPIPE's default action back (the decoder ignores it for itself).
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  ::dup2(in, 0);
  // out is -1 when nobody waits for the program; its output then goes to in, which is /dev/null
  // opened for reading and writing.
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  } else {
    ::dup2(in, 1);
    ::dup2(in, 2);
  }
  // Every other descriptor closes (those opened without close-on-exec too);
  // the error pipe closes on exec by itself.
  if (errorPipe > 3) ::close_range(3, unsigned(errorPipe) - 1, 0);
  ::close_range(unsigned(errorPipe) + 1, ~0u, 0);
  ::execv(path, argv);
  const int error = errno;
  if (::write(errorPipe, &error, sizeof error) < 0) {
  }
  ::_exit(127);
}

class SystemRunner : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& argv, uint32_t timeoutMs) override {
    return Launch(argv, true, timeoutMs);
  }
  CommandResult Start(const std::vector<std::string>& argv) override { return Launch(argv, false, 0); }
  bool Available(const std::string& name) override { return !FindSystemProgram(name).empty(); }

 private:
  static CommandResult Launch(const std::vector<std::string>& args, bool wait, uint32_t timeoutMs) {
    CommandResult result;
    if (args.empty()) {
      result.startError = EINVAL;
      return result;
    }
    const std::string path = FindSystemProgram(args[0]);
    if (path.empty()) {
      result.startError = ENOENT;
      return result;
    }
    // The pointers borrow the strings of args. The array is built before fork because the child
    // must not allocate memory.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int in = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (in < 0 || (wait && ::pipe2(output, O_CLOEXEC) != 0) || ::pipe2(errors, O_CLOEXEC) != 0) {
      result.startError = errno;
      for (int fd : {in, output[0], output[1], errors[0], errors[1]})
        if (fd >= 0) ::close(fd);
      return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) ExecChild(path.c_str(), argv.data(), in, output[1], errors[1]);
    ::close(in);
    // The parent gives up its writing ends. The read of errors[0] below would otherwise never end
    // after a successful exec, which closes only the child's copy.
    if (output[1] >= 0) ::close(output[1]);
    ::close(errors[1]);
    if (pid < 0) {
      result.startError = errno;
      if (output[0] >= 0) ::close(output[0]);
      ::close(errors[0]);
      return result;
    }
    int execError = 0;
    const ssize_t n = ::read(errors[0], &execError, sizeof execError);
    ::close(errors[0]);
    // A whole errno value means that exec failed, and the child is reaped here; after a successful
    // exec the read returns 0 bytes.
    if (n == ssize_t(sizeof execError)) {
      ::waitpid(pid, nullptr, 0);
      if (output[0] >= 0) ::close(output[0]);
      result.startError = execError;
      return result;
    }
    result.started = true;
    if (!wait) {
      std::thread([pid] {
        SetCurrentThreadName("qv-reaper");
        ::waitpid(pid, nullptr, 0);
      }).detach();
      return result;
    }
    // Read its output until it ends: a program that leaves a daemon behind
    // holding the pipe does not keep us waiting.
    const uint32_t deadline = TimeGetTime() + timeoutMs;
    int status = 0;
    bool ended = false;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) ended = true;
      pollfd p{output[0], POLLIN, 0};
      if (::poll(&p, 1, ended ? 0 : 20) > 0) {
        char chunk[4096];
        const ssize_t got = ::read(output[0], chunk, sizeof chunk);
        // Output beyond the limit is still read but dropped, so that the program does not block on
        // a full pipe. With 65000 bytes held, a chunk of 4096 adds 536.
        if (got > 0 && result.output.size() < kOutputLimit)
          result.output.append(chunk, std::min(size_t(got), kOutputLimit - result.output.size()));
        if (got > 0) continue;
      }
      if (ended) break;
      // The signed difference stays right when the 32-bit clock wraps: deadline 16 and clock
      // 4294967280 leave 32 ms. It needs time-outs below 2^31 ms.
      if (int32_t(deadline - TimeGetTime()) <= 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timedOut = true;
        ::close(output[0]);
        return result;
      }
    }
    ::close(output[0]);
    // A program ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
};

}  // namespace

std::string FindSystemProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  // PATH is not consulted: the first of these folders that holds an executable of this name wins.
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + name;
    if (IsExecutableFile(path)) return path;
  }
  return "";
}

CommandRunner& SystemCommandRunner() {
  static SystemRunner runner;
  return runner;
}

}  // namespace platform
