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
  bool watchOpens = true;
  bool watchAdds = true;
  bool watchWaits = true;
  // Numbers of the sockets that the next wait of a ReadyWatch reports, in
  // this order.
  std::vector<int> readySockets;
  // Whether that wait says it may have left some ready.
  bool waitLeavesReady = false;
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

// "#n" for fake socket n, "null" for none, as the call log names them.
std::string name(TCPsocket socket);

// The fake's sockets hold at most this many.
constexpr int kSockets = 16;

}  // namespace fake
