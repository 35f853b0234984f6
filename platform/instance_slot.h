// The number of a running program among those of its kind that this user
// runs at once on this machine: 0 for the first, 1 for a second started
// while the first runs, and so on (the lowest number no running one holds).
// Each holds its number until it ends, however it ends; nothing is left
// behind in the file system (an abstract Unix socket stands for it).
#pragma once

#include <string>

namespace platform {

// Takes the lowest free number of the kind (at most 63; -1 when none is
// free or the socket cannot be made) and holds it for the process's life.
// A second call returns the number taken first.
int TakeInstanceSlot(const std::string& kind);

}  // namespace platform
