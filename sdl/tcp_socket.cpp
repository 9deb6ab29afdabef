#include "sdl/tcp_socket.h"

#include <cstdio>

HandleOwner::~HandleOwner() {
  if (handle == nullptr) return;
  std::fprintf(stderr, "Warning!  Value not NULL\n");
  std::fflush(stderr);
}

NetAddress::NetAddress(const char* host, Uint16 port) : address{} { resolve(host, port); }

void NetAddress::resolve(const char* host, Uint16 port) {
  // A failed lookup leaves SDL_net's own "no address" marker in the record,
  // of which the open that follows makes a listener on every interface, as
  // of the any-address.
  SDLNet_ResolveHost(&address, host, port);
}

TcpSocket::TcpSocket(const char* host, Uint16 port) : HandleOwner(nullptr) { open(host, port); }

TcpSocket::~TcpSocket() { close(); }

bool TcpSocket::open(const char* host, Uint16 port) { return open(NetAddress(host, port)); }

bool TcpSocket::open(const NetAddress& where) {
  close();
  IPaddress ip = where.ipAddress();
  handle = SDLNet_TCP_Open(&ip);
  return handle != nullptr;
}

void TcpSocket::close() {
  if (handle == nullptr) return;
  SDLNet_TCP_Close(handle);
  handle = nullptr;
}

TCPsocket TcpSocket::accept() { return SDLNet_TCP_Accept(handle); }
