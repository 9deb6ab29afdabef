// How many clients may wait at once beside the listener: as many as the
// system's wait takes and the descriptor limit leaves room for.
#pragma once

// On Linux, raises the soft descriptor limit to the hard one, as a program
// that does not wait with select may: the wait is epoll, which takes any
// descriptor number, so the limit bounds only the room. Call at the start,
// before any socket is opened.
void raiseDescriptorLimit();

// Called once the listener is open; 0 when the limit leaves no descriptor
// for even one client.
int waitableClients();
