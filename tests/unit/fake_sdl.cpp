/*
 * Replaces SDL and SDL_net calls with fakes that log a line of text and answer from the current
 * script. Script, log, sockets and open count are globals shared by all of them, so reset() must
 * run before each test; it also gives the sockets their numbers.
 */
#include "tests/unit/fake_sdl.h"

#include <array>

// The generic-socket macros of SDL_net read a socket's first int.
struct _TCPsocket {
  int ready;
  int number;
};

namespace fake {
namespace {

Script currentScript;
std::vector<std::string> callLog;
std::array<_TCPsocket, kSockets> sockets;
int opened = 0;
char errorText[] = "fake error";

}  // namespace

std::string name(TCPsocket socket) {
  return socket == nullptr ? "null" : "#" + std::to_string(socket->number);
}

Script& script() { return currentScript; }
std::vector<std::string>& calls() { return callLog; }

void reset() {
  currentScript = Script{};
  callLog.clear();
  opened = 0;
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i] = {0, static_cast<int>(i)};
}

TCPsocket socket(int n) { return &sockets.at(static_cast<std::size_t>(n)); }

}  // namespace fake

using fake::callLog;
using fake::currentScript;

extern "C" {

int SDL_Init(Uint32 flags) {
  callLog.push_back("SDL_Init " + std::to_string(flags));
  return currentScript.initResult;
}

void SDL_Quit() { callLog.push_back("SDL_Quit"); }

char* SDL_GetError() { return fake::errorText; }

int SDLNet_Init() {
  callLog.push_back("SDLNet_Init");
  return currentScript.netInitResult;
}

void SDLNet_Quit() { callLog.push_back("SDLNet_Quit"); }

int SDLNet_ResolveHost(IPaddress* address, const char* host, Uint16 port) {
  callLog.push_back("SDLNet_ResolveHost " + std::string(host) + " " + std::to_string(port));
  address->host = INADDR_ANY;
  // Kept in network byte order, as SDL_net does; SDLNet_TCP_Open swaps it back, so port 6000 is
  // logged as 6000.
  address->port = SDL_SwapBE16(port);
  return 0;
}

TCPsocket SDLNet_TCP_Open(IPaddress* ip) {
  callLog.push_back("SDLNet_TCP_Open " + std::to_string(SDL_SwapBE16(ip->port)));
  if (!currentScript.openSucceeds) return nullptr;
  // The first open after a reset returns #1. Closing frees no number, so a 16th open asks for #16
  // and at() throws.
  return fake::socket(++fake::opened);
}

void SDLNet_TCP_Close(TCPsocket socket) {
  callLog.push_back("SDLNet_TCP_Close " + fake::name(socket));
}

TCPsocket SDLNet_TCP_Accept(TCPsocket server) {
  callLog.push_back("SDLNet_TCP_Accept " + fake::name(server));
  // The same handle comes back on every call until the test changes the script.
  return currentScript.acceptResult;
}

}  // extern "C"
