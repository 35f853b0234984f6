// Where the console text goes. Standard output, unless a recording takes
// standard output (QUELLVANE_VIDEO_DEVICE=y4m:/dev/stdout and the like): its
// stream must hold nothing else, so the console text goes to standard error.
#pragma once

#include <cstdio>

// stream: stdout or stderr; set before the console prints anything.
void SetConsoleStream(std::FILE* stream);
std::FILE* ConsoleStream();
