// The jibes sent to every client as the reason its connection was refused.
#pragma once

// Upper-case ASCII texts of 1 to 255 bytes each, ended by a null entry.
extern const char* const refusalMessages[];

// The number of entries before the null one.
int countRefusalMessages();
