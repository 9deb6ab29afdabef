#include "app/refusal_server.h"

#include "app/log.h"
#include "app/stop_signal.h"
#include "native/monotonic_clock.h"
#include "native/system_socket.h"

namespace {

// The longest one wait goes on before the stop flag is looked at again: it
// bounds both the idle cost and the time to stop.
constexpr Uint32 kWaitSliceMs = kStopCheckMs;
// Clients accepted in a row before those already waiting are looked at
// again: under a flood the listener's queue is never empty.
constexpr int kAcceptBatch = 64;
// How long a wait that fails for want of memory is tried again before the
// loop gives up, for its supervisor to start it anew.
constexpr Uint32 kWaitMayFailForMs = 5000;

}  // namespace

RefusalServer::RefusalServer(TcpSocket& listener, int capacity, int messageCount)
    : listener(listener),
      room(capacity),
      exchange(messageCount),
      ready(room.isAllocated() && room.watch(listener)) {}

bool RefusalServer::run() {
  bool serving = true;
  while (serving && !stopRequested()) {
    if (room.wait(kWaitSliceMs)) {
      waitFailing = false;
      serveWake(monotonicMs());
    } else {
      serving = rideOutWaitFailure(monotonicMs());
    }
  }
  // The port is free for the next server at once, however many still wait:
  // each close of a waiter costs the kernel the connection's teardown.
  listener.close();
  Client left;
  while (room.dismissLongest(left)) ClientExchange::finish(left);
  return serving;
}

// A wait that failed for want of memory is tried again after a pause, with
// a line, for as long as kWaitMayFailForMs; any other failure, or one that
// lasts, ends the loop. False to end it.
bool RefusalServer::rideOutWaitFailure(Uint32 now) {
  if (!waitFailing) waitFailingSince = now;
  waitFailing = true;
  if (!room.waitFailedForNow() || now - waitFailingSince >= kWaitMayFailForMs) return false;
  waitFailures.report(now, SDL_GetError());
  flushLog();
  SDL_Delay(kWaitSliceMs);
  return true;
}

void RefusalServer::serveWake(Uint32 now) {
  serveReady(now);
  if (room.isListenerReady()) acceptClients(now);
  dismissExpired(now);
  flushLog();
}

// Each client the wait found ready takes one step. Its time runs from its
// admission until its reply, however its prefix comes.
void RefusalServer::serveReady(Uint32 now) {
  WaitingRoom::SeatNumber seat;
  while (room.nextReady(seat)) {
    switch (exchange.step(room.clientAt(seat))) {
      case Step::Stay:
        break;
      case Step::Renew:
        room.renew(seat, now);
        break;
      case Step::Finish:
        ClientExchange::finish(room.dismiss(seat));
        break;
    }
  }
}

void RefusalServer::acceptClients(Uint32 now) {
  bool tookAny = false;
  for (int tried = 0; tried < kAcceptBatch; ++tried) {
    TCPsocket socket = listener.accept();
    if (socket != nullptr) {
      Client client = ClientExchange::accepted(socket);
      if (exchange.step(client) == Step::Finish) {
        ClientExchange::finish(client);
      } else {
        admit(client, now);
      }
      tookAny = true;
      continue;
    }
    // Nothing accepted: the queue is empty, or the accept failed. A queue
    // that a newcomer filled since the accept is looked at in the next wake.
    const AcceptFailure failure = lastAcceptFailure();
    if (failure.nothingQueued || !SystemSocket(listener.raw()).readableNow()) return;
    acceptFailures.report(now, failure.text);
    // The one still queued is kept out for want of a descriptor or of
    // memory: the longest waiter makes room for it; with nobody waiting the
    // loop backs off rather than spinning. Any other failure was the
    // peer's, one that reset before its accept, which Windows drops with
    // the failure: the next is tried.
    if (!failure.wantsResources) continue;
    Client longest;
    if (!room.dismissLongest(longest)) break;
    sendOff(longest, now);
  }
  // A whole batch that took nobody, or a failure with nobody to make room:
  // it lasts, and the loop backs off rather than spinning.
  if (!tookAny) SDL_Delay(kWaitSliceMs);
}

void RefusalServer::dismissExpired(Uint32 now) {
  Client expired;
  while (room.dismissExpired(now, expired)) sendOff(expired, now);
}

// A full room makes room first: its longest waiter leaves. That one may be
// refused as it leaves and linger, seated anew as the newest, which fills
// the room again; each turn either frees a seat or refuses a client, so
// the turns are bounded.
void RefusalServer::admit(const Client& client, Uint32 now) {
  Client longest;
  while (room.isFull() && room.dismissLongest(longest)) sendOff(longest, now);
  if (!room.admit(client, now)) admitUnwatched(client, now);
}

// One the watch cannot take is never found ready. One still awaiting its
// prefix leaves at once rather than at its time, and says why; its prefix
// may have come since it was read. One refused lingers all the same,
// unwatched, until its time runs out: its socket stays open for its bytes.
void RefusalServer::admitUnwatched(Client client, Uint32 now) {
  queueSdlFailure("Couldn't watch a client: %s\n");
  if (client.state == ClientState::Refused ||
      exchange.stepBeforeLeaving(client, true) == Step::Renew) {
    room.admitUnwatched(client, now);
  } else {
    ClientExchange::finish(client);
  }
}

// A client dismissed for room or at its time ends, unless a last read
// refuses it with more to come: then it lingers. Only a wait that left
// ready clients unmarked may have left its bytes unread; otherwise they
// have been read, and a flood's every peer would pay a read.
void RefusalServer::sendOff(Client client, Uint32 now) {
  if (exchange.stepBeforeLeaving(client, room.mayHaveLeftReady()) == Step::Renew) {
    admit(client, now);
  } else {
    ClientExchange::finish(client);
  }
}
