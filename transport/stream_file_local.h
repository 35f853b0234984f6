// File-like access to a stream file: a local path, or an "http://" URL read
// through the HTTP stream source.
#pragma once

#include <cstddef>
#include <cstdio>

struct StreamFile;

// Opens path in mode ("rb"), or the URL; null when it cannot be opened.
StreamFile* StreamFileOpen(const char* path, const char* mode);
// Reads up to count items of size bytes; returns the items read.
size_t StreamFileRead(void* buffer, size_t size, size_t count, StreamFile* file);
int StreamFileEof(StreamFile* file);
// Byte position of the next read; -1 when unknown.
long long StreamFileTell(StreamFile* file);
// Moves the next read to byte position offset; false when it cannot (a URL
// only moves forward).
bool StreamFileSeek(StreamFile* file, long long offset);
void StreamFileClose(StreamFile* file);
// The hook the receive thread calls while it holds off reading a stream
// file (enough is buffered); it does nothing and returns 0.
int StreamFileHold(StreamFile* file);
