// Keeping the standard descriptors out of the sockets' way.
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. A socket
// opened later would otherwise take that number: the log would go into the
// listener, or into a client in front of its reply.
void openMissingStandardDescriptors();
