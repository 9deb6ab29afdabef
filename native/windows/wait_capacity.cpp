#include "native/wait_capacity.h"

#include <climits>

// Each wake's WSAPoll looks at every socket: a full room's cost grows as
// the square of its size, for the flood that keeps it full comes faster.
// Measured on Linux's poll, a flood that just fills a room of 2,048 takes
// a fifth of a core, one of 4,096 three quarters (docs/performance.md).
constexpr int kPollRoom = 2048;

int waitRoomCap() { return kPollRoom; }

// Winsock's sockets are not numbered from a limit, and WSAPoll takes any
// number of them: the room's cap bounds them.
int waitableClients(int) { return INT_MAX; }

// Winsock has no descriptor limit to raise.
void raiseDescriptorLimit() {}

// A job object's limit is not looked for: the room is held by its own cap.
std::int64_t memoryHeadroom() { return -1; }
