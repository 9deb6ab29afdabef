// The one wait of the serving loop: the sockets it watches for something
// to read (bytes or an end of stream), each under a token that its owner
// chooses, and after each wait the tokens of those that turned readable.
//
// On Linux this is an epoll instance on the sockets' own descriptors, so
// that a wake costs what is ready, not what is watched, and no descriptor
// number is out of its reach. On Windows it is an SDL_net socket set, which
// is Winsock's select, of at most FD_SETSIZE sockets.
#pragma once

#include <vector>

#include "SDL_net.h"
#ifdef _WIN32
#include "sdlwrap/socket_set.h"
#endif

class ReadyWatch {
 public:
  // Room for `capacity` sockets, where the system's wait has a fixed size.
  explicit ReadyWatch(int capacity);
  ~ReadyWatch();
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;

  // Whether the wait came up; if not, SDL_GetError says why.
  bool isOpen() const;
  // False, with SDL_GetError saying why, when `socket` cannot be watched.
  bool add(TCPsocket socket, Uint32 token);
  // Stops watching `socket`, before it is closed. On Linux its close does
  // that by itself, so this makes no call there.
  void remove(TCPsocket socket);
  // The most tokens one epoll wait hands over. Those left ready are handed
  // over at a later one, so that a wake's work is bounded however many are
  // ready. A select hands over all that its set holds.
  static constexpr int kMostReadyPerWait = 256;
  // Waits up to `timeoutMs` for a watched socket to turn readable; a signal
  // may end the wait early. Afterwards ready() holds the tokens of those
  // that are readable, each once, until the next wait. False, with
  // SDL_GetError naming the call and its error, when the wait failed other
  // than by a signal.
  bool wait(Uint32 timeoutMs);
  const std::vector<Uint32>& ready() const { return readyTokens; }

 private:
#ifdef _WIN32
  struct Member {
    TCPsocket socket;
    Uint32 token;
  };
  SocketSet set;
  std::vector<Member> members;
#else
  int epollDescriptor;
#endif
  std::vector<Uint32> readyTokens;
};
