/* The bench's reference: the server's design on raw epoll, with nothing of
 * SDL, of SDL_net or of its log, to show what the loop can reach. One
 * thread; non-blocking accept4s, a batch of them a wake; each client's
 * 12-byte prefix gathered in however many pieces it comes; a refusal of 48
 * bytes that leaves with its FIN in one segment (the listener is corked,
 * as the server's is); a peer that sent more than its prefix and what it
 * announced is read until it closes, as one that sends nothing is held,
 * for the server's client wait at the most, in a room of the server's size
 * whose longest waiter makes room for a newcomer. It logs nothing, unless
 * --duties asks it to do what the server must do beside its loop (see
 * `duties`). Usage: xrefuse_reference [--duties] [PORT]; runs until SIGINT
 * or SIGTERM. */

#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
  /* The server's room and client wait, from the build's facts. */
  kRoom = XREFUSE_MAX_WAITERS,
  kWaitMs = XREFUSE_CLIENT_WAIT_MS,
  kPrefixSize = 12,
  kChunk = 4096,
  kEventsPerWait = 256,
  /* Accepts a wake at the most, as the server's, so that a flood that
   * keeps the queue full leaves time for the waiters' reads and times. */
  kAcceptBatch = 64,
  /* Between looks at the stop flag, when nobody waits. */
  kIdleWaitMs = 1000,
};

/* A failed-setup reply's reason, 40 bytes, so that the reply is 48. */
static const char kReason[] = "refused by the bench's reference server.";

struct waiter {
  uint64_t deadline;
  int prev, next; /* the room's list, oldest first, by descriptor */
  int got;        /* prefix bytes so far */
  int lingering;  /* refused, read until it closes */
  int present;    /* in the room: an event of a wake may name one gone */
  unsigned char prefix[kPrefixSize];
};

static struct waiter* waiters; /* by descriptor */
static int slots;
static int oldest = -1, newest = -1, waiting = 0;
static int loop;
static volatile sig_atomic_t stopping = 0;

/* With --duties it also does what the server must and the loop alone does
 * not, so that their cost can be told from the loop's: each accept takes
 * the peer's address and a record of its own, as SDL_net's does; each
 * refusal draws rand() and logs the server's record of the prefix, each
 * peer gone short of its prefix the server's line; the log goes out on
 * standard error in writes of 4 KiB at the most, each after a poll, and at
 * the end of each wake. */
static int duties = 0;
/* As large as SDL_net's record of a socket. */
struct socketRecord {
  int ready;
  int channel;
  struct sockaddr_in peer;
  int listening;
};
static struct socketRecord** records; /* by descriptor */
static char logQueue[4096];
static size_t logQueued = 0;

static void onStop(int sig) {
  (void)sig;
  stopping = 1;
}

static uint64_t nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

static void append(int fd, uint64_t now) {
  struct waiter* w = &waiters[fd];
  w->deadline = now + kWaitMs;
  w->present = 1;
  w->prev = newest;
  w->next = -1;
  if (newest >= 0)
    waiters[newest].next = fd;
  else
    oldest = fd;
  newest = fd;
  ++waiting;
}

static void unlinkWaiter(int fd) {
  struct waiter* w = &waiters[fd];
  w->present = 0;
  if (w->prev >= 0)
    waiters[w->prev].next = w->next;
  else
    oldest = w->next;
  if (w->next >= 0)
    waiters[w->next].prev = w->prev;
  else
    newest = w->prev;
  --waiting;
}

static void flushLog(void) {
  if (logQueued == 0) return;
  struct pollfd out = {.fd = STDERR_FILENO, .events = POLLOUT};
  if (poll(&out, 1, 10) > 0 && write(STDERR_FILENO, logQueue, logQueued) < 0) perror("write");
  logQueued = 0;
}

static void queueLog(const char* text, size_t size) {
  if (logQueued + size > sizeof logQueue) flushLog();
  memcpy(logQueue + logQueued, text, size);
  logQueued += size;
}

/* Closing takes the descriptor out of the epoll set too. */
static void leave(int fd) {
  unlinkWaiter(fd);
  if (duties) {
    static const char kShort[] = "bytes < sizeof(clauth)\n";
    if (!waiters[fd].lingering && waiters[fd].got < kPrefixSize)
      queueLog(kShort, sizeof kShort - 1);
    free(records[fd]);
    records[fd] = NULL;
  }
  close(fd);
}

static unsigned wire16(const unsigned char* at, int bigEndian) {
  return bigEndian ? (unsigned)(at[0] << 8 | at[1]) : (unsigned)(at[1] << 8 | at[0]);
}

static void put16(unsigned char* at, unsigned value, int bigEndian) {
  at[bigEndian ? 0 : 1] = (unsigned char)(value >> 8);
  at[bigEndian ? 1 : 0] = (unsigned char)value;
}

static unsigned padded(unsigned n) { return (n + 3u) & ~3u; }

/* A field's line: its name, its value in decimal, the line's end. */
static char* putField(char* at, const char* name, unsigned value) {
  const size_t named = strlen(name);
  memcpy(at, name, named);
  at += named;
  char digits[5];
  int count = 0;
  do digits[count++] = (char)('0' + value % 10);
  while ((value /= 10) != 0);
  while (count > 0) *at++ = digits[--count];
  *at++ = '\n';
  return at;
}

static void logPrefix(const unsigned char* prefix) {
  const int big = prefix[0] == 'B';
  static const char kHead[] = "Got connection!\n\tbyteOrder: ";
  char record[160];
  memcpy(record, kHead, sizeof kHead - 1);
  char* at = record + sizeof kHead - 1;
  *at++ = (char)(prefix[0] >= 0x20 && prefix[0] <= 0x7e ? prefix[0] : '?');
  *at++ = '\n';
  at = putField(at, "\tmajorVersion: ", wire16(prefix + 2, big));
  at = putField(at, "\tminorVersion: ", wire16(prefix + 4, big));
  at = putField(at, "\tnbytesAuthProto: ", wire16(prefix + 6, big));
  at = putField(at, "\tnbytesAuthString: ", wire16(prefix + 8, big));
  queueLog(record, (size_t)(at - record));
}

/* Sends the refusal with its FIN; true if the peer is to be read until it
 * closes, because it sent or may send more than it announced. */
static int refuse(int fd, const unsigned char* prefix, int beyond, int more) {
  const int big = prefix[0] == 'B';
  unsigned char reply[8 + sizeof kReason - 1];
  reply[0] = 0;
  reply[1] = (unsigned char)(sizeof kReason - 1);
  put16(reply + 2, 11, big);
  put16(reply + 4, 0, big);
  put16(reply + 6, (unsigned)(sizeof kReason - 1) / 4, big);
  memcpy(reply + 8, kReason, sizeof kReason - 1);
  if (duties) {
    logPrefix(prefix);
    (void)rand();
  }
  send(fd, reply, sizeof reply, MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  const unsigned announced = padded(wire16(prefix + 6, big)) + padded(wire16(prefix + 8, big));
  return more || (unsigned)beyond != announced;
}

/* Reads what has come of a waiter's prefix; 1 while it waits on, 0 once it
 * is to be closed. */
static int readPrefix(int fd, uint64_t now) {
  struct waiter* w = &waiters[fd];
  unsigned char chunk[kChunk];
  const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  if (got == 0) return 0;
  const int take = (int)got < kPrefixSize - w->got ? (int)got : kPrefixSize - w->got;
  memcpy(w->prefix + w->got, chunk, (size_t)take);
  w->got += take;
  if (w->got < kPrefixSize) return 1;
  if (!refuse(fd, w->prefix, (int)got - take, got == (ssize_t)sizeof chunk)) return 0;
  w->lingering = 1;
  unlinkWaiter(fd);
  append(fd, now);
  return 1;
}

static int drain(int fd) {
  unsigned char chunk[kChunk];
  const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

static void serve(int fd, uint64_t now) {
  if (!waiters[fd].present) return;
  if (!(waiters[fd].lingering ? drain(fd) : readPrefix(fd, now))) leave(fd);
}

static void take(int fd, uint64_t now) {
  if (fd >= slots) {
    close(fd);
    return;
  }
  memset(&waiters[fd], 0, sizeof waiters[fd]);
  append(fd, now);
  /* Under load its prefix is there at its accept: it is refused at once,
   * and watched only if it is to wait on. */
  if (!readPrefix(fd, now)) {
    leave(fd);
    return;
  }
  if (waiting > kRoom) leave(oldest);
  struct epoll_event event = {.events = EPOLLIN, .data.fd = fd};
  if (epoll_ctl(loop, EPOLL_CTL_ADD, fd, &event) != 0) leave(fd);
}

static void acceptBatch(int listener, uint64_t now) {
  for (int tried = 0; tried < kAcceptBatch; ++tried) {
    struct sockaddr_in peer;
    socklen_t peerSize = sizeof peer;
    const int fd = duties ? accept4(listener, (struct sockaddr*)&peer, &peerSize, SOCK_NONBLOCK)
                          : accept4(listener, NULL, NULL, SOCK_NONBLOCK);
    if (fd >= 0) {
      if (duties && fd < slots) {
        records[fd] = malloc(sizeof **records);
        if (records[fd] != NULL) records[fd]->peer = peer;
      }
      take(fd, now);
    } else if ((errno == EMFILE || errno == ENFILE) && waiting > 0) {
      leave(oldest);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      return;
    }
  }
}

static void expire(uint64_t now) {
  while (oldest >= 0 && waiters[oldest].deadline <= now) leave(oldest);
}

static int waitMs(uint64_t now) {
  if (oldest < 0) return kIdleWaitMs;
  return waiters[oldest].deadline <= now ? 0 : (int)(waiters[oldest].deadline - now);
}

static int openListener(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  struct sockaddr_in any = {.sin_family = AF_INET, .sin_port = htons(port)};
  if (bind(fd, (struct sockaddr*)&any, sizeof any) != 0 || listen(fd, 0x7fffffff) != 0) {
    perror("xrefuse_reference: bind/listen");
    exit(1);
  }
  return fd;
}

/* The soft descriptor limit raised to the hard one, as the server does. */
static int raiseDescriptors(void) {
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur > (1u << 20) ? 1 << 20 : (int)limit.rlim_cur;
}

int main(int argc, char** argv) {
  struct sigaction stop = {.sa_handler = onStop};
  sigaction(SIGINT, &stop, NULL);
  sigaction(SIGTERM, &stop, NULL);
  signal(SIGPIPE, SIG_IGN);
  const int first = argc > 1 && strcmp(argv[1], "--duties") == 0 ? 2 : 1;
  duties = first == 2;
  slots = raiseDescriptors();
  waiters = calloc((size_t)slots, sizeof *waiters);
  records = calloc((size_t)slots, sizeof *records);
  srand((unsigned)time(NULL));
  const int listener = openListener((uint16_t)(argc > first ? atoi(argv[first]) : 6099));
  loop = epoll_create1(0);
  struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
  if (waiters == NULL || records == NULL || epoll_ctl(loop, EPOLL_CTL_ADD, listener, &event) != 0) {
    perror("xrefuse_reference: setup");
    return 1;
  }
  struct epoll_event ready[kEventsPerWait];
  while (!stopping) {
    const int n = epoll_wait(loop, ready, kEventsPerWait, waitMs(nowMs()));
    if (n < 0 && errno != EINTR) {
      perror("xrefuse_reference: epoll_wait");
      return 1;
    }
    const uint64_t now = nowMs();
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.fd == listener)
        acceptBatch(listener, now);
      else
        serve(ready[i].data.fd, now);
    }
    expire(now);
    flushLog();
  }
  return 0;
}
