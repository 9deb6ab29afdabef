#include "app/std_descriptors.h"

// A Windows socket is a handle of its own, never a standard stream's
// number: nothing to keep out of its way.
void openMissingStandardDescriptors() {}
