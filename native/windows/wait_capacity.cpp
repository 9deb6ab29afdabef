#include "native/wait_capacity.h"

#include <climits>

// Winsock's sockets are not numbered from a limit, and WSAPoll takes any
// number of them: the room's cap bounds them.
int waitableClients(int) { return INT_MAX; }

// Winsock has no descriptor limit to raise.
void raiseDescriptorLimit() {}

// A job object's limit is not looked for: the room is held by its own cap.
std::int64_t memoryHeadroom() { return -1; }
