// xrefuse: poses as X11 display 99 and refuses every client with a jibe.
//
// Start-up brings SDL and SDL_net up, then listens on every interface at the
// port of display 99. The serving loop (app/refusal_server.h) reads each
// client's 12-byte connection-setup prefix, logs its fields and answers with
// a failed-setup reply whose reason is a random entry of the table.

#include <cstdio>
#include <cstdlib>
#include <ctime>

// SDL.h supplies SDL's application entry layer where the platform needs one.
#include "SDL.h"
#include "SDL_net.h"

#include "app/failure_pause.h"
#include "app/log.h"
#include "app/refusal_messages.h"
#include "app/refusal_server.h"
#include "app/room_size.h"
#include "app/std_descriptors.h"
#include "app/stop_signal.h"
#include "native/ready_watch.h"
#include "native/system_socket.h"
#include "native/wait_capacity.h"
#include "sdl/sdl_system.h"
#include "sdl/tcp_socket.h"

namespace {

constexpr const char* kListenHost = "0.0.0.0";
constexpr Uint16 kListenPort = 6099;

// Ends a failed start with status 1; a window that would close with the
// process first waits for a key, so that the failure line can be read.
int failStart() {
  pauseAfterFailedStart();
  return 1;
}

// Writes a line made of `format` and SDL's error text at once.
void logSdlFailure(const char* format) {
  queueSdlFailure(format);
  flushLog();
}

// A room that a limit holds below its cap says so once, so that an
// operator sees what a flood can fill.
void logRoomBound(const RoomSize& room) {
  if (room.bound == RoomBound::Cap) return;
  const char* limit = room.bound == RoomBound::Memory ? "memory" : "open files";
  char line[96];
  std::snprintf(line, sizeof line, "Waiting clients held to %d by the %s limit\n", room.clients,
                limit);
  logLine(line);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;

  openMissingStandardDescriptors();
  raiseDescriptorLimit();
  bufferLog();
  SDLNetSystem sdl(0);
  if (!sdl.isNetInitialized()) {
    logLine("Couldn't initialize\n");
    return failStart();
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const int messageCount = countRefusalMessages();

  TcpSocket listener(kListenHost, kListenPort);
  if (!listener.isOpen()) {
    logLine("Couldn't make connection\n");
    return failStart();
  }
  if (!tuneListener(listener.raw(), kListenPort)) {
    logLine("Couldn't find the listener's own socket in SDL_net's record\n");
    return failStart();
  }
  const RoomSize room = sizeRoom(ReadyWatch::mostWatched(),
                                 waitableClients(ReadyWatch::ownDescriptors()), memoryHeadroom());
  if (room.clients < 1) {
    logLine("Couldn't keep a descriptor free for a client: raise the open files limit\n");
    return failStart();
  }
  RefusalServer server(listener, room.clients, messageCount);
  if (!server.isReady()) {
    logSdlFailure("Couldn't allocate a socket set: %s\n");
    return failStart();
  }
  installSignalHandlers();
  logRoomBound(room);
  logLine("Made server socket\n");

  // A wait that fails is not outlived: status 1 lets a supervisor start
  // the server anew.
  if (!server.run()) {
    logSdlFailure("Couldn't wait for clients: %s\n");
    return 1;
  }
  return 0;
}
