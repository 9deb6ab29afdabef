// xrefuse: poses as X11 display 99 and refuses every client with a jibe.
//
// Start-up brings SDL and SDL_net up, then listens on every interface at the
// port of display 99. The serving loop takes one client at a time: it reads
// the client's 12-byte connection-setup prefix, logs its fields and answers
// with a failed-setup reply whose reason is a random entry of the table.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// SDL.h supplies SDL's application entry layer where the platform needs one.
#include "SDL.h"
#include "SDL_net.h"

#include "app/refusal_messages.h"
#include "app/std_descriptors.h"
#include "app/stop_signal.h"
#include "app/x11_setup.h"
#include "sdlwrap/sdl_system.h"
#include "sdlwrap/socket_set.h"
#include "sdlwrap/tcp_socket.h"

namespace {

constexpr const char* kListenHost = "0.0.0.0";
constexpr Uint16 kListenPort = 6099;
constexpr Uint32 kAcceptPollMs = 10;
// A client that has sent nothing by then is dropped, so that it cannot hold
// the one-client-at-a-time loop.
constexpr Uint32 kClientPrefixWaitMs = 5000;

const Uint8 zeroPad[4] = {0, 0, 0, 0};

void logClientPrefix(const xConnClientPrefix& prefix) {
  std::fprintf(stderr, "Got connection!\n");
  std::fprintf(stderr, "\tbyteOrder: %c\n", prefix.byteOrder);
  std::fprintf(stderr, "\tmajorVersion: %u\n", static_cast<unsigned>(prefix.majorVersion));
  std::fprintf(stderr, "\tminorVersion: %u\n", static_cast<unsigned>(prefix.minorVersion));
  std::fprintf(stderr, "\tnbytesAuthProto: %u\n", static_cast<unsigned>(prefix.nbytesAuthProto));
  std::fprintf(stderr, "\tnbytesAuthString: %u\n", static_cast<unsigned>(prefix.nbytesAuthString));
}

// Prefix, text and pad go out as three sends; a peer that has gone away
// makes them fail, which changes nothing for the next client.
void sendRefusal(TCPsocket client, xConnSetupPrefix& reply, const char* text) {
  const std::size_t textBytes = std::strlen(text);
  setFailureReason(reply, textBytes);
  Uint8 prefixBytes[kReplyPrefixSize];
  encodeSetupPrefix(reply, prefixBytes);
  SDLNet_TCP_Send(client, prefixBytes, kReplyPrefixSize);
  SDLNet_TCP_Send(client, text, static_cast<int>(textBytes));
  const int padBytes = reasonPadSize(reply.lengthReason);
  if (padBytes > 0) SDLNet_TCP_Send(client, zeroPad, padBytes);
}

// One receive of the prefix: whatever falls short of it is not served.
void serveClient(TCPsocket client, SocketSet& waiter, xConnSetupPrefix& reply, int messageCount) {
  Uint8 clauth[kClientPrefixSize];
  if (!waiter.waitReadable(client, kClientPrefixWaitMs) ||
      SDLNet_TCP_Recv(client, clauth, kClientPrefixSize) != kClientPrefixSize) {
    std::fprintf(stderr, "bytes < sizeof(clauth)\n");
    return;
  }
  logClientPrefix(decodeClientPrefix(clauth));
  sendRefusal(client, reply, refusalMessages[std::rand() % messageCount]);
}

void serve(TcpSocket& listener, SocketSet& waiter, int messageCount) {
  xConnSetupPrefix reply = failedSetupPrefix();
  while (!stopRequested()) {
    TCPsocket client = listener.isClientWaiting(waiter) ? listener.accept() : nullptr;
    if (client == nullptr) {
      SDL_Delay(kAcceptPollMs);
      continue;
    }
    serveClient(client, waiter, reply, messageCount);
    SDLNet_TCP_Close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;

  openMissingStandardDescriptors();
  SDLNetSystem sdl(0);
  if (!sdl.isNetInitialized()) {
    std::fprintf(stderr, "Couldn't initialize\n");
    return 1;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int messageCount = countRefusalMessages();

  SocketSet waiter;
  if (!waiter.isAllocated()) {
    std::fprintf(stderr, "Couldn't allocate a socket set: %s\n", SDL_GetError());
    return 1;
  }
  TcpSocket listener(kListenHost, kListenPort);
  if (!listener.isOpen()) {
    std::fprintf(stderr, "Couldn't make connection\n");
    return 1;
  }
  installSignalHandlers();
  std::fprintf(stderr, "Made server socket\n");

  serve(listener, waiter, messageCount);
  return 0;
}
