// The files the recording devices write (YUV4MPEG2 pictures, WAV sound),
// which may be named pipes a reader opens.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "output/output_globals.h"

// Opens path for writing ("wb"); what names the recording in the console
// line of a failure. A named pipe is opened without blocking: until a reader
// has opened it, the open tries again every 20 ms, and gives up (null) once
// OutputOpenAbandoned is set, so that a start waiting for a reader that
// never comes can be stopped.
// why (when given) receives the reason of a failure in a few words.
std::FILE* OpenRecordingFile(const std::string& path, const char* what, std::string* why = nullptr);
