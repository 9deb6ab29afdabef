// How many clients may wait at once beside the listener: as many as the
// descriptor limit leaves room for, and the memory the server may take.
#pragma once

#include <cstdint>

// On Linux, raises the soft descriptor limit to the hard one, as a program
// that does not wait with select may: its waits take any descriptor
// number, so the limit bounds only the room. Call at the start, before any
// socket is opened.
void raiseDescriptorLimit();

// Called once the listener is open, with the descriptors that the wait
// holds itself, which it has yet to open; 0 when the limit leaves no
// descriptor for even one client.
int waitableClients(int waitDescriptors);

// The bytes the server may still take before a memory limit that applies
// to it (a Linux control group's) is reached; negative where none applies
// or none can be read.
std::int64_t memoryHeadroom();
