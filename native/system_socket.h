// What the server asks of the system's TCP beyond what SDL_net does, on
// the system's own socket behind an SDL_net one: a descriptor on Linux, a
// Winsock SOCKET on Windows.
#pragma once

#include <cstdint>

#include "SDL_net.h"

// Checks, on `listener` listening on `port`, that SDL_net's socket record
// holds the system's socket where SystemSocket reads it, which SDL_net 1.2
// gives no call for. Then raises its listen queue to the system maximum
// (net.core.somaxconn on Linux; SDL_net listens with a queue of 5, so a
// burst of clients would have its handshakes dropped and retried seconds
// later), and on Linux corks
// it, which every accepted socket inherits: a reply is then held and
// leaves together with the connection's FIN, as one segment, instead of a
// segment and a FIN of its own. False, with nothing changed, where the
// record does not hold it: SystemSocket must not be used then.
bool tuneListener(TCPsocket listener, Uint16 port);

// Why an accept just made took nobody, from the system's error, which
// SDL_net's own text ("accept() failed") leaves out. Read it at once after
// the accept, before another call can change it.
struct AcceptFailure {
  // The queue was empty: no failure at all.
  bool nothingQueued;
  // Out of descriptors or memory: closing a socket may make room.
  bool wantsResources;
  // The system's text for the error.
  const char* text;
};
AcceptFailure lastAcceptFailure();

// The system's socket behind an SDL_net socket, once tuneListener has
// found where the record holds it.
class SystemSocket {
 public:
  // What receiveNow gives when nothing has arrived.
  static constexpr int kNothingYet = -2;
  // The most that one receiveNow reads.
  static constexpr int kMostReceived = 4096;

  explicit SystemSocket(TCPsocket socket);

  // Makes an accepted socket's reads return at once, where receiveNow
  // cannot ask that of each read: on Windows. Linux needs no call for it.
  void readWithoutWaiting() const;
  // Reads at most `size` bytes (and at most kMostReceived) of what has
  // arrived, never waiting for more:
  // the bytes read, 0 at the end of the stream, kNothingYet when nothing
  // has arrived, -1 on an error.
  int receiveNow(void* data, int size) const;
  // Whether a read, or on a listener an accept, would find something now.
  bool readableNow() const;
  // Sends at once what the socket holds, with its FIN: the sending side is
  // shut down, the receiving side stays open. For a peer that has sent, or
  // may still send, more than is read: closing its socket would reset the
  // connection and throw away a reply not yet delivered. False when the
  // system refused.
  bool endSending() const;
  // The system's own socket: a descriptor, or a Winsock SOCKET.
  std::intptr_t native() const { return handle; }

 private:
  std::intptr_t handle;
};
