#include "transport/stream_file_local.h"

#include <sys/types.h>

#include <memory>
#include <new>

#include "transport/http_source.h"

namespace {
constexpr size_t kReadBufferBytes = 64 * 1024;
}  // namespace

struct StreamFile {
  std::FILE* f = nullptr;
  HttpSource* http = nullptr;
  // The position of the next read of a local file, kept here: asking the
  // stream for it costs a system call, and the reader asks before every
  // record. -1: not known (then the stream is asked).
  long long position = -1;
  // The stream's buffer (stdio sizes its own by the file system's block).
  std::unique_ptr<char[]> buffer;
};

StreamFile* StreamFileOpen(const char* path, const char* mode) {
  if (!path || !*path) return nullptr;
  StreamFile* s = new (std::nothrow) StreamFile;
  if (!s) return nullptr;
  if (IsHttpUrl(path))
    s->http = OpenHttpStreamFile(path);
  else if ((s->f = std::fopen(path, mode)) != nullptr && mode && mode[0] == 'r') {
    s->position = 0;
    // Records are read a few bytes at a time: a larger buffer than stdio's
    // 4 KB takes them from the file in fewer system calls.
    s->buffer.reset(new (std::nothrow) char[kReadBufferBytes]);
    if (s->buffer) std::setvbuf(s->f, s->buffer.get(), _IOFBF, kReadBufferBytes);
  }
  if (!s->f && !s->http) {
    delete s;
    return nullptr;
  }
  return s;
}

size_t StreamFileRead(void* buffer, size_t size, size_t count, StreamFile* file) {
  if (!file) return 0;
  if (file->http) return ReadHttp(file->http, buffer, size, count);
  if (!file->f) return 0;
  const size_t got = std::fread(buffer, size, count, file->f);
  if (file->position < 0) return got;
  // A short read may have taken part of an item: the stream knows where it
  // stopped.
  file->position = got == count ? file->position + static_cast<long long>(size * count)
                                : static_cast<long long>(ftello(file->f));
  return got;
}

long long StreamFileTell(StreamFile* file) {
  if (!file) return -1;
  if (file->http) return HttpSourceTell(file->http);
  if (!file->f) return -1;
  return file->position >= 0 ? file->position : static_cast<long long>(ftello(file->f));
}

bool StreamFileSeek(StreamFile* file, long long offset) {
  if (!file || offset < 0) return false;
  if (file->http) return HttpSourceSkipTo(file->http, offset);
  if (!file->f) return false;
  const bool moved = fseeko(file->f, static_cast<off_t>(offset), SEEK_SET) == 0;
  if (file->position >= 0) file->position = moved ? offset : static_cast<long long>(ftello(file->f));
  return moved;
}

int StreamFileEof(StreamFile* file) {
  if (file && file->http) return HttpSourceEof(file->http);
  return !file || !file->f || std::feof(file->f);
}

void StreamFileClose(StreamFile* file) {
  if (!file) return;
  if (file->f) std::fclose(file->f);
  CloseHttpSource(file->http);
  delete file;
}

int StreamFileHold(StreamFile* /*file*/) { return 0; }
