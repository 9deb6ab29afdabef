// xrefuse: poses as X11 display 99 and refuses every client with a jibe.
//
// Start-up brings SDL and SDL_net up, then listens on every interface at the
// port of display 99. The serving loop takes one client at a time: it reads
// the client's 12-byte connection-setup prefix, logs its fields and answers
// with a failed-setup reply whose reason is a random entry of the table.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// SDL.h supplies SDL's application entry layer where the platform needs one.
#include "SDL.h"
#include "SDL_net.h"

#include "app/failure_pause.h"
#include "app/log.h"
#include "app/refusal_messages.h"
#include "app/std_descriptors.h"
#include "app/stop_signal.h"
#include "app/x11_setup.h"
#include "sdlwrap/sdl_system.h"
#include "sdlwrap/socket_set.h"
#include "sdlwrap/tcp_socket.h"
#include "sdlwrap/tcp_tuning.h"

namespace {

constexpr const char* kListenHost = "0.0.0.0";
constexpr Uint16 kListenPort = 6099;
// The longest an idle server waits on the listener before it looks at the
// stop flag again: it bounds both the idle cost and the time to stop.
constexpr Uint32 kAcceptPollMs = kStopCheckMs;
// The longest a client is waited on while nobody else waits: for its
// prefix, and after its reply for its close. A silent one is then dropped,
// so that it cannot hold the one-client-at-a-time loop.
constexpr Uint32 kClientPrefixWaitMs = 5000;
// The bound, from the wait's start, once another client queues behind it: a
// real client's prefix follows its connect within a round trip.
constexpr Uint32 kQueuedPrefixWaitMs = 250;
// What a client sent after its prefix is discarded this many bytes at a time.
constexpr int kDiscardChunk = 4096;

const Uint8 zeroPad[4] = {0, 0, 0, 0};

// Waits for a client to have something to read while watching the
// listener: the long bound holds while nobody else waits, the short one
// once somebody does, both from the wait's start however often it is asked.
class ClientWait {
 public:
  ClientWait(TCPsocket client, TcpSocket& listener, SocketSet& waiter)
      : client(client), listener(listener), waiter(waiter), startedAt(SDL_GetTicks()) {}
  ClientWait(const ClientWait&) = delete;
  ClientWait& operator=(const ClientWait&) = delete;

  // False when the bound ran out or a stop came first.
  bool readable();

 private:
  TCPsocket client;
  TcpSocket& listener;
  SocketSet& waiter;
  const Uint32 startedAt;
  Uint32 limit = kClientPrefixWaitMs;
  bool nextQueued = false;
};

bool ClientWait::readable() {
  // Under load the bytes are often there already: asking costs less than
  // a wait on the socket set.
  if (unreadBytes(client) > 0) return true;
  while (!stopRequested()) {
    const Uint32 waited = SDL_GetTicks() - startedAt;
    if (waited >= limit) return false;
    const Uint32 slice = std::min<Uint32>(limit - waited, kStopCheckMs);
    if (nextQueued) {
      if (waiter.waitReadable(client, slice)) return true;
      continue;
    }
    const SocketSet::Readiness ready = listener.waitOnClient(waiter, client, slice);
    if (ready.socket) return true;
    if (ready.other) {
      nextQueued = true;
      limit = kQueuedPrefixWaitMs;
    }
  }
  return false;
}

// Prefix, text and pad go out as three sends; a peer that has gone away
// makes them fail, which changes nothing for the next client.
void sendRefusal(TCPsocket client, xConnSetupPrefix& reply, WireOrder order, const char* text) {
  const std::size_t textBytes = std::strlen(text);
  setFailureReason(reply, textBytes);
  Uint8 prefixBytes[kReplyPrefixSize];
  encodeSetupPrefix(reply, order, prefixBytes);
  SDLNet_TCP_Send(client, prefixBytes, kReplyPrefixSize);
  SDLNet_TCP_Send(client, text, static_cast<int>(textBytes));
  const int padBytes = reasonPadSize(reply.lengthReason);
  if (padBytes > 0) SDLNet_TCP_Send(client, zeroPad, padBytes);
}

// Whether bytes wait to be read; where the system cannot be asked for
// their count, an end of stream counts too.
bool hasArrived(TCPsocket client, SocketSet& waiter) {
  const int unread = unreadBytes(client);
  return unread >= 0 ? unread > 0 : waiter.waitReadable(client, 0);
}

// Closing a socket that still holds received data makes the system reset
// the connection and drop what of the reply is not yet delivered. So the
// announced authorization data that has already arrived is read away first,
// without waiting for more and never past the announced amount. True when
// the client has more to read even so: bytes it never announced, or the
// end of its stream.
bool discardArrivedAuthorization(TCPsocket client, SocketSet& waiter, int announced) {
  Uint8 scratch[kDiscardChunk];
  while (hasArrived(client, waiter)) {
    if (announced == 0) return true;
    const int got = SDLNet_TCP_Recv(client, scratch, std::min(announced, kDiscardChunk));
    if (got <= 0) return false;
    announced -= got;
  }
  return false;
}

// For a client that sent more than it announced, whose close would reset
// the connection: the reply leaves now with its FIN, and what the client
// still sends is read away until it closes in turn, within the bounds of
// the wait for a prefix. One that outlasts them is reset.
void endAfterUnannouncedBytes(TCPsocket client, TcpSocket& listener, SocketSet& waiter) {
  if (!endReplyNow(client)) return;
  Uint8 scratch[kDiscardChunk];
  ClientWait wait(client, listener, waiter);
  while (wait.readable()) {
    if (SDLNet_TCP_Recv(client, scratch, kDiscardChunk) <= 0) return;
  }
}

// One receive of the prefix: whatever falls short of it is not served.
void serveClient(TCPsocket client, TcpSocket& listener, SocketSet& waiter, xConnSetupPrefix& reply,
                 int messageCount) {
  Uint8 clauth[kClientPrefixSize];
  const bool arrived = ClientWait(client, listener, waiter).readable();
  if (!arrived && stopRequested()) return;
  if (!arrived || SDLNet_TCP_Recv(client, clauth, kClientPrefixSize) != kClientPrefixSize) {
    logLine("bytes < sizeof(clauth)\n");
    return;
  }
  const xConnClientPrefix prefix = decodeClientPrefix(clauth);
  logClientPrefix(prefix);
  sendRefusal(client, reply, wireOrderOf(prefix.byteOrder),
              refusalMessages[std::rand() % messageCount]);
  if (discardArrivedAuthorization(client, waiter, authorizationSize(prefix))) {
    endAfterUnannouncedBytes(client, listener, waiter);
  }
}

// After a client, the next is often queued already: it is accepted at once.
// Otherwise the loop waits on the listener and accepts as soon as a client
// queues, so that nobody waits out a sleep.
void serve(TcpSocket& listener, SocketSet& waiter, int messageCount) {
  xConnSetupPrefix reply = failedSetupPrefix();
  bool clientExpected = false;
  while (!stopRequested()) {
    if (!clientExpected && !listener.waitForClient(waiter, kAcceptPollMs)) continue;
    TCPsocket client = listener.accept();
    if (client == nullptr) {
      // The listener reported a client that the accept could not take (out
      // of descriptors, say): backing off keeps the loop from spinning.
      if (!clientExpected) SDL_Delay(kAcceptPollMs);
      clientExpected = false;
      continue;
    }
    clientExpected = true;
    serveClient(client, listener, waiter, reply, messageCount);
    SDLNet_TCP_Close(client);
  }
}

// Ends a failed start with status 1; a window that would close with the
// process first waits for a key, so that the failure line can be read.
int failStart() {
  pauseAfterFailedStart();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;

  openMissingStandardDescriptors();
  bufferLog();
  SDLNetSystem sdl(0);
  if (!sdl.isNetInitialized()) {
    logLine("Couldn't initialize\n");
    return failStart();
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int messageCount = countRefusalMessages();

  SocketSet waiter;
  if (!waiter.isAllocated()) {
    std::fprintf(stderr, "Couldn't allocate a socket set: %s\n", SDL_GetError());
    std::fflush(stderr);
    return failStart();
  }
  TcpSocket listener(kListenHost, kListenPort);
  if (!listener.isOpen()) {
    logLine("Couldn't make connection\n");
    return failStart();
  }
  installSignalHandlers();
  logLine("Made server socket\n");

  serve(listener, waiter, messageCount);
  return 0;
}
