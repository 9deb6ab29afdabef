// How many clients may wait at once beside the listener: as many as the
// system's wait takes and the descriptor limit leaves room for. Called
// once the listener is open.
#pragma once

// On Linux the soft descriptor limit is first raised to the hard one: the
// wait is epoll, which any descriptor number suits, so the limit is only
// the room's. 0 when the limit leaves no descriptor for even one client.
int waitableClients();
