// Flood: peers connect at RATE a second for SECONDS, while a real client
// connects every 50 ms and reads its refusal to the end. Silent peers send
// nothing and partial peers all of a prefix but its last byte; each is
// closed once the server closes it. Hold-open peers send a prefix and 100
// bytes they never announce, then neither read nor close until the end.
// Prints one line of key=value figures: the real clients refused within
// 1 s, those that got nothing within 10 s, their median time from connect
// to the end of the refusal, the connects the peers started (tried), those
// the server's kernel took within a second (peers), and of silent and
// partial ones those the server closed before the end. --any-reason takes any
// failed-setup reason, as a real X server gives.
//
// With --delays=S,S,... every 50 ms one real client for each delay
// connects, waits that many seconds and only then sends its prefix; the
// line then gives, for each delay in milliseconds D, the clients refused
// at all (refused_D) of those that ran (real_D), in place of the figures
// above. Peers come from a process for each 5,000 a second, each from 16
// loopback addresses of its own, by connects that never block, so that a
// flood of 100,000 a second is opened on time, finds ports, and keeps its
// rate whatever the server's queue holds.

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/refusal_check.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnannounced = 100;
constexpr auto kRealEvery = std::chrono::milliseconds(50);
constexpr auto kRealPatience = std::chrono::seconds(10);
constexpr double kPromptSeconds = 1.0;
constexpr int kSourceAddresses = 16;
// Peers come from processes of their own, one for each this many a
// second: a connect costs a core microseconds, and one process's
// descriptor table is shared by its threads.
constexpr double kRatePerFlooder = 5000;
constexpr rlim_t kSpareDescriptors = 1024;

bool anyReason = false;
// What each peer sends on its connect: nothing, a prefix short of one
// byte, or a prefix and bytes it never announces.
std::size_t openingBytes = 0;
constexpr std::size_t kPartialBytes = sizeof kPrefix - 1;
constexpr std::size_t kHoldBytes = sizeof kPrefix + kUnannounced;

// A blocking connection whose connect, sends and receives give up after
// `patience`.
int connectWithin(const sockaddr_in& server, std::chrono::microseconds patience) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{static_cast<time_t>(patience.count() / 1000000),
                static_cast<suseconds_t>(patience.count() % 1000000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Seconds from connect to the end of a well-formed refusal; negative for
// one that got none within its patience. Its prefix leaves `delay` after
// its connect.
double realClient(const sockaddr_in& server, std::chrono::microseconds delay) {
  const auto start = Clock::now();
  const int fd = connectWithin(server, kRealPatience);
  if (fd < 0) return -1;
  std::this_thread::sleep_for(delay);
  unsigned char reply[kMaxReply + 1];
  const bool sent = send(fd, kPrefix, sizeof kPrefix, MSG_NOSIGNAL) == sizeof kPrefix;
  const int size = sent ? readToEnd(fd, reply) : 0;
  close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool refused = isWellFormedRefusal(reply, size, anyReason);
  return refused && seconds <= std::chrono::duration<double>(kRealPatience).count() ? seconds : -1;
}

// The hold-open peers. Past `most` open at once, the oldest is closed for
// the next: by then the server has long dropped it for room.
class Peers {
 public:
  explicit Peers(std::size_t most) : most(most) {}
  void add(int fd) {
    if (open.size() < most) {
      open.push_back(fd);
    } else {
      close(open[opened % most]);
      open[opened % most] = fd;
    }
    ++opened;
  }

 private:
  std::size_t most;
  std::size_t opened = 0;
  std::vector<int> open;
};

// What one flooder did: the connects it started, the peers of them that
// the server's kernel took, and of those the ones the server closed before
// the flood's end.
struct FloodCounts {
  unsigned long tried = 0;
  unsigned long opened = 0;
  unsigned long closed = 0;
};

// One flooder's peers, opened on schedule from its own loopback addresses
// by connects that never block, so that a full listen queue slows the
// server's side of the flood and not the flood. A connect not taken
// within a second is given up, as a blocking one's timeout would. Silent
// and partial peers are closed once the server closes them; hold-open
// ones stay open until the end, as far as `peers` holds them.
class Flooder {
 public:
  Flooder(const sockaddr_in& server, int flooder, std::size_t most)
      : server(server),
        firstSource((static_cast<uint32_t>(flooder) + 1) << 16),
        watch(epoll_create1(0)),
        peers(most) {
    std::memcpy(opening, kPrefix, sizeof kPrefix);
  }

  FloodCounts run(double rate, Clock::time_point end) {
    const auto start = Clock::now();
    epoll_event ready[256];
    for (long n = 0;;) {
      const auto now = Clock::now();
      if (now >= end) break;
      const long due = std::lround(std::chrono::duration<double>(now - start).count() * rate);
      for (; n < due; ++n) startConnect(n, now);
      giveUpUntil(now);
      const int count = epoll_wait(watch, ready, 256, 1);
      for (int i = 0; i < count; ++i) handle(ready[i].data.fd, ready[i].events);
    }
    return counts;
  }

 private:
  struct Pending {
    int fd;
    unsigned long serial;
    Clock::time_point deadline;
  };
  static constexpr auto kConnectPatience = std::chrono::seconds(1);

  void startConnect(long n, Clock::time_point now) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in from = loopbackServer(0);
    const uint32_t source = firstSource + 1 + static_cast<uint32_t>(n % kSourceAddresses);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + source);
    const int on = 1;
    const bool started =
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
        (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ||
         errno == EINPROGRESS);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = fd;
    if (!started || epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event) != 0) {
      close(fd);
      return;
    }
    ++counts.tried;
    if (static_cast<std::size_t>(fd) >= slots.size()) slots.resize(fd + 1024);
    slots[fd] = {true, ++serial};
    pending.push_back({fd, serial, now + kConnectPatience});
  }

  // Closes the connects that the server's kernel has not taken in time.
  void giveUpUntil(Clock::time_point now) {
    while (first < pending.size() && pending[first].deadline <= now) {
      const Pending& p = pending[first++];
      if (slots[p.fd].connecting && slots[p.fd].serial == p.serial) release(p.fd);
    }
    if (first > 4096 && first * 2 > pending.size()) {
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(first));
      first = 0;
    }
  }

  void handle(int fd, uint32_t events) {
    if (slots[fd].connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      // A reset after the handshake is a peer that was taken, then closed.
      if (error != 0 && error != ECONNRESET) {
        release(fd);
        return;
      }
      ++counts.opened;
      if (error == 0 && !(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
        taken(fd);
        return;
      }
    }
    ++counts.closed;
    release(fd);
  }

  // A peer the server's kernel took: it sends its opening bytes, then
  // waits for the server to close it, or is held open.
  void taken(int fd) {
    if (openingBytes > 0) send(fd, opening, openingBytes, MSG_NOSIGNAL);
    if (openingBytes == kHoldBytes) {
      epoll_ctl(watch, EPOLL_CTL_DEL, fd, nullptr);
      slots[fd].connecting = false;
      peers.add(fd);
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    epoll_ctl(watch, EPOLL_CTL_MOD, fd, &event);
    slots[fd].connecting = false;
  }

  void release(int fd) {
    slots[fd].connecting = false;
    close(fd);
  }

  // Each descriptor's connect, if one is under way: its serial tells a
  // deadline of the connect from one of an earlier socket of that number.
  struct Slot {
    bool connecting = false;
    unsigned long serial = 0;
  };
  sockaddr_in server;
  uint32_t firstSource;
  int watch;
  Peers peers;
  unsigned char opening[kHoldBytes] = {};
  std::vector<Slot> slots;
  std::vector<Pending> pending;
  std::size_t first = 0;
  unsigned long serial = 0;
  FloodCounts counts;
};

// Starts `flooders` processes that share the flood's rate, each writing
// its counts to a pipe when its flood ends; gives back their pipes.
std::vector<int> startFlooders(const sockaddr_in& server, double rate, Clock::time_point end,
                               int flooders, std::size_t most) {
  std::vector<int> pipes;
  for (int f = 0; f < flooders; ++f) {
    int ends[2];
    if (pipe(ends) != 0) break;
    if (fork() == 0) {
      close(ends[0]);
      const FloodCounts counts = Flooder(server, f, most / flooders).run(rate / flooders, end);
      const bool written = write(ends[1], &counts, sizeof counts) == sizeof counts;
      _exit(written ? 0 : 1);
    }
    close(ends[1]);
    pipes.push_back(ends[0]);
  }
  return pipes;
}

FloodCounts gatherFlooders(const std::vector<int>& pipes) {
  FloodCounts all;
  for (int fd : pipes) {
    FloodCounts one;
    if (read(fd, &one, sizeof one) == sizeof one) {
      all.tried += one.tried;
      all.opened += one.opened;
      all.closed += one.closed;
    }
    close(fd);
  }
  while (wait(nullptr) > 0) {
  }
  return all;
}

// Room for every peer and real client of the run: as many as the kernel
// allows where this may raise its hard limit, else the hard limit; gives
// back the limit in force.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (FILE* most = std::fopen("/proc/sys/fs/nr_open", "r")) {
    unsigned long kernel = 0;
    const rlimit all{limit.rlim_max, limit.rlim_max};
    if (std::fscanf(most, "%lu", &kernel) == 1) limit = {kernel, kernel};
    std::fclose(most);
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return limit.rlim_cur;
    limit = all;
  }
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
}

// The delays of --delays=S,S,...
std::vector<double> parseDelays(const char* list) {
  std::vector<double> delays;
  for (const char* at = list; *at != '\0';) {
    char* end = nullptr;
    delays.push_back(std::strtod(at, &end));
    if (end == at) return {};
    at = *end == ',' ? end + 1 : end;
  }
  return delays;
}

struct Result {
  std::size_t delay;  // index of its delay
  double seconds;
};

void printPrompt(const std::vector<Result>& results, const FloodCounts& peers) {
  std::vector<double> times;
  for (const Result& r : results) times.push_back(r.seconds);
  std::sort(times.begin(), times.end());
  const auto refused = std::find_if(times.begin(), times.end(), [](double r) { return r >= 0; });
  const long nothing = refused - times.begin();
  const long prompt =
      std::count_if(refused, times.end(), [](double r) { return r <= kPromptSeconds; });
  const double median = refused == times.end() ? -1 : refused[(times.end() - refused - 1) / 2];
  std::printf("real=%zu within1s=%ld nothing=%ld p50_us=%.0f tried=%lu peers=%lu closed=%lu\n",
              times.size(), prompt, nothing, median * 1e6, peers.tried, peers.opened, peers.closed);
}

void printByDelay(const std::vector<Result>& results, const std::vector<double>& delays,
                  const FloodCounts& peers) {
  for (std::size_t d = 0; d < delays.size(); ++d) {
    long real = 0;
    long refused = 0;
    for (const Result& r : results) {
      if (r.delay != d) continue;
      ++real;
      if (r.seconds >= 0) ++refused;
    }
    const long ms = std::lround(delays[d] * 1000);
    std::printf("refused_%ld=%ld real_%ld=%ld ", ms, refused, ms, real);
  }
  std::printf("tried=%lu peers=%lu closed=%lu\n", peers.tried, peers.opened, peers.closed);
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  std::vector<double> delays = {0};
  bool byDelay = false;
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (std::strcmp(argv[1], "--any-reason") == 0) {
      anyReason = true;
    } else if (std::strncmp(argv[1], "--delays=", 9) == 0) {
      delays = parseDelays(argv[1] + 9);
      byDelay = true;
    } else {
      argc = 0;
    }
  }
  const char* mode = argc == 5 ? argv[1] : "";
  if (std::strcmp(mode, "partial") == 0) {
    openingBytes = kPartialBytes;
  } else if (std::strcmp(mode, "hold") == 0) {
    openingBytes = kHoldBytes;
  }
  if (argc != 5 || delays.empty() || (openingBytes == 0 && std::strcmp(mode, "silent") != 0)) {
    std::fprintf(stderr,
                 "usage: %s [--any-reason] [--delays=S,S,...] silent|partial|hold RATE SECONDS "
                 "PORT\n",
                 self);
    return 2;
  }
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const sockaddr_in server = loopbackServer(std::atoi(argv[4]));
  // Descriptors beside the peers for the real clients, each open for at
  // most its patience.
  const rlim_t limit = raiseDescriptorLimit();
  const std::size_t most = limit > kSpareDescriptors * 2 ? limit - kSpareDescriptors : limit / 2;
  const int flooders = std::max(1, static_cast<int>(std::ceil(rate / kRatePerFlooder)));

  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  std::vector<Result> results;
  std::mutex resultsLock;
  std::vector<std::thread> reals;
  const std::vector<int> flooding = startFlooders(server, rate, end, flooders, most);
  for (auto due = Clock::now(); due < end; due += kRealEvery) {
    std::this_thread::sleep_until(due);
    for (std::size_t d = 0; d < delays.size(); ++d) {
      reals.emplace_back([&, d] {
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::duration<double>(delays[d]));
        const double result = realClient(server, delay);
        std::lock_guard<std::mutex> hold(resultsLock);
        results.push_back({d, result});
      });
    }
  }
  for (auto& real : reals) real.join();
  const FloodCounts peers = gatherFlooders(flooding);

  if (byDelay) {
    printByDelay(results, delays, peers);
  } else {
    printPrompt(results, peers);
  }
  return 0;
}
