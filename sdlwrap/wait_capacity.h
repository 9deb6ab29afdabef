// How many clients one socket set may watch beside the listener: as many
// as the system's select takes and the descriptor limit leaves room for.
#pragma once

// On Linux, a soft descriptor limit above select's FD_SETSIZE is first
// lowered to it, so that no socket can get a number that select cannot
// take (a fortified C library aborts on one).
int waitableClients();
