// The smoke-run driver of a fuzz harness in the test build (no libFuzzer):
//
//   fuzz_NAME [-seconds=S] [-runs=N] [-seed=K] [-max_len=L] PATH...
//
// Runs every file of the PATHs (files or folders) once, then mutates inputs
// taken from them for S seconds (default 0), or N times when -runs is given:
// bit flips, byte changes, insertions, erasures, copies inside an input,
// splices of two inputs and cuts, up to L bytes (default 4096). The seed K
// (default: the clock) is printed, so a run can be made again. The input
// that fails stays in ./smoke-crash-NAME-PID.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

// The input that runs now is kept in a file until it has run, so that when
// the harness or a sanitizer ends the process (some end it without running
// any handler) the file holds the input that failed. The file is removed
// when every input has passed.
char g_crashPath[512] = "smoke-crash";
int g_crashFile = -1;

void KeepCurrent(const uint8_t* data, size_t size) {
  if (g_crashFile < 0) return;
  if (::ftruncate(g_crashFile, 0) != 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(g_crashFile, data + done, size - done, off_t(done));
    if (n <= 0) break;
    done += size_t(n);
  }
}

void ReadInputs(const std::string& path, std::vector<Bytes>* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "fuzz smoke: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    std::vector<std::string> names;
    while (dirent* e = dir ? ::readdir(dir) : nullptr)
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (dir) ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) ReadInputs(path + "/" + n, out);
    return;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  Bytes b;
  for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(uint8_t(c));
  std::fclose(f);
  out->push_back(std::move(b));
}

void Run(const Bytes& input) {
  // A copy of exactly the input's size, as libFuzzer hands it over (never a
  // null pointer, also for an empty input): a read past it is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size()]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  KeepCurrent(copy.get(), input.size());
  LLVMFuzzerTestOneInput(copy.get(), input.size());
}

Bytes Mutate(const std::vector<Bytes>& pool, std::mt19937& random, size_t maxLength) {
  auto below = [&random](size_t n) { return n ? size_t(random() % n) : 0; };
  Bytes b = pool.empty() ? Bytes() : pool[below(pool.size())];
  const int steps = 1 + int(below(4));
  for (int s = 0; s < steps; ++s) {
    switch (below(b.empty() ? 2 : 8)) {
      case 0:  // insert random bytes
      case 1: {
        const size_t at = below(b.size() + 1), n = 1 + below(8);
        for (size_t i = 0; i < n; ++i) b.insert(b.begin() + long(at), uint8_t(random()));
        break;
      }
      case 2: b[below(b.size())] ^= uint8_t(1u << below(8)); break;
      case 3: b[below(b.size())] = uint8_t(random()); break;
      case 4: {  // an interesting value in a byte or a little-endian word
        static const uint32_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0xFFFFFFFF, 2000, 4096};
        const uint32_t v = kValues[below(sizeof kValues / sizeof kValues[0])];
        const size_t at = below(b.size());
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
        break;
      }
      case 5: {  // erase a run
        const size_t at = below(b.size()), n = 1 + below(std::min<size_t>(b.size() - at, 64));
        b.erase(b.begin() + long(at), b.begin() + long(at + n));
        break;
      }
      case 6: {  // copy a run of the input to another place
        const size_t from = below(b.size()), n = 1 + below(std::min<size_t>(b.size() - from, 64));
        const Bytes run(b.begin() + long(from), b.begin() + long(from + n));
        b.insert(b.begin() + long(below(b.size() + 1)), run.begin(), run.end());
        break;
      }
      default: {  // splice: this input's head, another input's tail
        if (pool.empty()) break;
        const Bytes& other = pool[below(pool.size())];
        const size_t cut = below(b.size() + 1), from = below(other.size() + 1);
        b.resize(cut);
        b.insert(b.end(), other.begin() + long(from), other.end());
        break;
      }
    }
  }
  if (b.size() > maxLength) b.resize(maxLength);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  long runs = -1;
  size_t maxLength = 4096;
  uint32_t seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-seconds=", 0) == 0) seconds = std::atof(a.c_str() + 9);
    else if (a.rfind("-runs=", 0) == 0) runs = std::atol(a.c_str() + 6);
    else if (a.rfind("-seed=", 0) == 0) seed = uint32_t(std::strtoul(a.c_str() + 6, nullptr, 10));
    else if (a.rfind("-max_len=", 0) == 0) maxLength = size_t(std::atol(a.c_str() + 9));
    else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "fuzz smoke: unknown option %s\n", a.c_str());
      return 2;
    } else paths.push_back(a);
  }
  const char* name = std::strrchr(argv[0], '/');
  std::snprintf(g_crashPath, sizeof g_crashPath, "smoke-crash-%s-%d", name ? name + 1 : argv[0], int(::getpid()));
  g_crashFile = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::printf("fuzz smoke: seed %u; an input that fails stays in %s\n", seed, g_crashPath);
  std::fflush(stdout);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<Bytes> inputs;
  for (const std::string& p : paths) ReadInputs(p, &inputs);
  const auto start = std::chrono::steady_clock::now();
  for (const Bytes& b : inputs) Run(b);
  const double replay = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::mt19937 random(seed);
  long mutated = 0;
  const auto mutateStart = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - mutateStart).count(); };
  while ((runs < 0 || mutated < runs) && (runs >= 0 || elapsed() < seconds)) {
    Run(Mutate(inputs, random, maxLength));
    ++mutated;
  }
  std::printf("fuzz smoke: %zu inputs replayed in %.2f s, %ld mutations in %.2f s (seed %u)\n", inputs.size(), replay,
              mutated, elapsed(), seed);
  if (g_crashFile >= 0) {
    ::close(g_crashFile);
    ::unlink(g_crashPath);
  }
  return 0;
}
