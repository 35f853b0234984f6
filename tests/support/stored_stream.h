// Streams that tests in separate processes play alike, kept in a folder of
// the build: quellvane-writer takes seconds for a high-definition stream
// under the sanitizers, so each is written once and again only when the
// writer is newer than the stored copy.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace qvtest {

// The file name of a stream written with `args`: the arguments with every
// run of characters other than letters and digits made one '_'.
inline std::string StoredStreamName(const std::string& args) {
  std::string name;
  for (const char ch : args) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      name += ch;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  return name + ".rvxq";
}

// The path of the stream `writer` makes with `stream --out <path> args`,
// written into `folder` unless it is there already and newer than the
// writer. Named by its arguments, or `name` when given (then a file beside it
// holds the arguments it was written with, and other arguments write it
// again). Written beside and renamed, so that a run cut short leaves no half
// file, and under a lock of the stream's own: tests asking for one stream at
// once write it once, and none replaces the file while another copies it
// (cp refuses a file replaced between its look and its open). Empty, with a
// test failure holding the writer's output, when the writer fails.
inline std::string StoredStream(const std::string& folder, const std::string& writer, const std::string& args,
                                const std::string& name = "") {
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + (name.empty() ? StoredStreamName(args) : name);
  const std::string argsPath = path + ".args";
  struct stat writerStat {}, streamStat {};
  if (stat(writer.c_str(), &writerStat) != 0) {
    ADD_FAILURE() << "no writer at " << writer;
    return "";
  }
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << path << ".lock";
    if (lock >= 0) close(lock);
    return "";
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  std::ifstream storedArgs(argsPath);
  const std::string written((std::istreambuf_iterator<char>(storedArgs)), std::istreambuf_iterator<char>());
  if (stat(path.c_str(), &streamStat) == 0 && (name.empty() || written == args) &&
      (streamStat.st_mtim.tv_sec > writerStat.st_mtim.tv_sec ||
       (streamStat.st_mtim.tv_sec == writerStat.st_mtim.tv_sec &&
        streamStat.st_mtim.tv_nsec >= writerStat.st_mtim.tv_nsec)))
    return path;
  const std::string part = path + "." + std::to_string(getpid());
  const std::string command = "'" + writer + "' stream --out '" + part + "' " + args + " > '" + part + ".log' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream log(part + ".log");
  std::stringstream output;
  output << log.rdbuf();
  std::remove((part + ".log").c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    ADD_FAILURE() << command << "\n" << output.str();
    return "";
  }
  if (!name.empty()) std::ofstream(argsPath) << args;
  return path;
}

}  // namespace qvtest
