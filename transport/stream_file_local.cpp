#include "transport/stream_file_local.h"

#include <sys/types.h>

#include <cstring>
#include <new>

struct StreamFile {
  std::FILE* f = nullptr;
};

StreamFile* StreamFileOpen(const char* path, const char* mode) {
  if (!path || !*path || std::strstr(path, "://")) return nullptr;
  std::FILE* f = std::fopen(path, mode);
  if (!f) return nullptr;
  StreamFile* s = new (std::nothrow) StreamFile;
  if (!s) {
    std::fclose(f);
    return nullptr;
  }
  s->f = f;
  return s;
}

size_t StreamFileRead(void* buffer, size_t size, size_t count, StreamFile* file) {
  if (!file || !file->f) return 0;
  return std::fread(buffer, size, count, file->f);
}

long long StreamFileTell(StreamFile* file) {
  if (!file || !file->f) return -1;
  return static_cast<long long>(ftello(file->f));
}

bool StreamFileSeek(StreamFile* file, long long offset) {
  if (!file || !file->f || offset < 0) return false;
  return fseeko(file->f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int StreamFileEof(StreamFile* file) { return !file || !file->f || std::feof(file->f); }

void StreamFileClose(StreamFile* file) {
  if (!file) return;
  if (file->f) std::fclose(file->f);
  delete file;
}
