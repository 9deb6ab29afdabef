// How many clients may wait at once beside the listener: as many as the
// system's wait takes and the descriptor limit leaves room for.
#pragma once

// On Linux, raises the soft descriptor limit to the hard one: the room
// is bounded by what the wait takes as well as by the limit. Call at the
// start, before any socket is opened.
void raiseDescriptorLimit();

// Called once the listener is open, with the most sockets the wait takes
// and the descriptors it holds itself, which it has yet to open; 0 when
// the limit leaves no descriptor for even one client.
int waitableClients(int waitedSockets, int waitDescriptors);
