// Ownership of SDL_net TCP sockets and the address they are opened on.
#pragma once

#include "SDL_net.h"

// Holds one raw SDL_net handle. It does not release the handle itself: a
// class built on it must, and a handle still held at destruction is reported.
class HandleOwner {
 public:
  explicit HandleOwner(TCPsocket initial) : handle(initial) {}
  ~HandleOwner();
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;

 protected:
  TCPsocket handle;
};

// A host and port resolved by SDL_net, ready to open a socket on.
class NetAddress {
 public:
  NetAddress(const char* host, Uint16 port);

  void resolve(const char* host, Uint16 port);
  IPaddress ipAddress() const { return address; }

 private:
  IPaddress address;
};

// One owned SDL_net TCP socket. Opened on the any-address it listens.
class TcpSocket : public HandleOwner {
 public:
  TcpSocket(const char* host, Uint16 port);
  ~TcpSocket();

  bool open(const char* host, Uint16 port);
  bool open(const NetAddress& where);
  void close();
  // The connected client, or null when none is waiting or the accept
  // failed (out of descriptors, say). The caller owns it and closes it
  // with SDLNet_TCP_Close.
  TCPsocket accept();
  bool isOpen() const { return handle != nullptr; }
  // The SDL_net socket itself, for calls that SDL_net does not wrap; it
  // stays this object's.
  TCPsocket raw() const { return handle; }
};
