// A scripted stand-in for the parts of SDL and SDL_net that the wrappers
// call. Tests set the results up front and read back the calls made.
#pragma once

#include <string>
#include <vector>

#include "SDL_net.h"

namespace fake {

struct Script {
  int initResult = 0;
  int netInitResult = 0;
  bool openSucceeds = true;
  bool allocSucceeds = true;
  int checkResult = 1;
  // Numbers of the sockets that the next SDLNet_CheckSockets marks ready.
  std::vector<int> readySockets;
  TCPsocket acceptResult = nullptr;
};

// Results for the next calls, and every call made, one line each, such as
// "SDL_Init 0" or "SDLNet_TCP_Close #2".
Script& script();
std::vector<std::string>& calls();

// Clears the script and the call log; opened sockets are numbered from 1.
void reset();

// The handle that the n-th successful SDLNet_TCP_Open returned.
TCPsocket socket(int n);

}  // namespace fake
