// The physical limit of one thread: the same refusal on raw POSIX sockets,
// with a blocking accept, one receive, one write of the whole reply and a
// listen queue at the system maximum. The listener is corked, as the
// server's is, so that the reply and the FIN of the close leave as one
// segment. Runs until SIGINT or SIGTERM.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/refusal_messages.h"
#include "app/x11_setup.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void onStop(int) { stopping = 1; }

int openListener(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, SOMAXCONN) != 0) {
    std::perror("baseline: bind/listen");
    std::exit(1);
  }
  return fd;
}

void refuse(int client, int messageCount) {
  unsigned char clauth[kClientPrefixSize];
  if (recv(client, clauth, sizeof clauth, 0) != kClientPrefixSize) return;
  const char* text = refusalMessages[std::rand() % messageCount];
  const std::size_t textBytes = std::strlen(text);
  xConnSetupPrefix prefix = failedSetupPrefix();
  setFailureReason(prefix, textBytes);
  Uint8 head[kReplyPrefixSize];
  encodeSetupPrefix(prefix, wireOrderOf(clauth[0]), head);
  unsigned char reply[kReplyPrefixSize + 255 + 3] = {};
  std::memcpy(reply, head, kReplyPrefixSize);
  std::memcpy(reply + kReplyPrefixSize, text, textBytes);
  const std::size_t total = kReplyPrefixSize + textBytes + reasonPadSize(prefix.lengthReason);
  send(client, reply, total, MSG_NOSIGNAL);
}

}  // namespace

int main() {
  struct sigaction stop {};
  stop.sa_handler = onStop;  // no SA_RESTART: a blocked accept returns
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  const int listener = openListener(6099);
  const int messageCount = countRefusalMessages();
  std::fprintf(stderr, "baseline listening\n");
  while (!stopping) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    refuse(client, messageCount);
    close(client);
  }
  close(listener);
  return 0;
}
