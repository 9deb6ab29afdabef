#include "sdlwrap/wait_capacity.h"

#include <climits>

// Winsock's sockets are not numbered from a limit, and WSAPoll takes any
// number of them: the room's own cap bounds them.
int waitableClients(int) { return INT_MAX; }

// Winsock has no descriptor limit to raise.
void raiseDescriptorLimit() {}
