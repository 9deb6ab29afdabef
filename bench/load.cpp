// Load generator: N client threads, each repeating connect, send the 12-byte
// X11 prefix, read to end of stream, check the refusal, close; for a fixed
// time, or until a given number of refusals. Prints one line of key=value
// figures. --any-reason takes any failed-setup reason, as a real X server
// gives; --extra N sends N more bytes after the prefix that it never
// announces, as a rude peer does; --behind N sends N such bytes in a
// send of their own right behind the opening, as a scanner that streams
// does, so that they may land while the server is refusing it. --rate R
// offers R exchanges a second in all, as a steady stream of clients comes,
// rather than as fast as the server answers: each client thread keeps a
// schedule of its own, the threads' schedules spread evenly, and each
// exchange's time runs from when the schedule said it should start, so
// that one held up delays the ones behind it in the figures too (no
// coordinated omission). Past what the server takes, the times grow.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/refusal_check.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxExtra = 65536;

bool anyReason = false;
// Each client's time between the starts of its exchanges; zero for none.
Clock::duration pace{};
int extraBytes = 0;
int behindBytes = 0;
// What each client sends in one send, as a client writes it: the prefix,
// then extraBytes zero bytes that it never announces.
unsigned char opening[sizeof kPrefix + kMaxExtra] = {};

struct ClientStats {
  std::vector<double> latenciesUs;
  long malformed = 0;
  long failedConnects = 0;
};

// Bytes behind the opening leave at once, in a segment of their own.
bool sendOpening(int fd) {
  const ssize_t size = static_cast<ssize_t>(sizeof kPrefix) + extraBytes;
  if (behindBytes == 0) return send(fd, opening, size, MSG_NOSIGNAL) == size;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  static const unsigned char behind[kMaxExtra] = {};
  return send(fd, opening, size, MSG_NOSIGNAL) == size &&
         send(fd, behind, behindBytes, MSG_NOSIGNAL) == behindBytes;
}

// One exchange; returns the bytes read, or -1 if the connect failed.
int refuseOnce(const sockaddr_in& server, unsigned char (&reply)[kMaxReply + 1]) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  const int size = sendOpening(fd) ? readToEnd(fd, reply) : 0;
  close(fd);
  return size;
}

// Exchanges left to make, when a count is given.
bool limited = false;
std::atomic<long> budget{0};

bool takeFromBudget() { return !limited || budget.fetch_sub(1) > 0; }

// `first` is this client's first exchange's time on the schedule.
void runClient(const sockaddr_in& server, Clock::time_point first, Clock::time_point end,
               ClientStats& stats) {
  unsigned char reply[kMaxReply + 1];
  auto next = first;
  while (Clock::now() < end && takeFromBudget()) {
    std::this_thread::sleep_until(next);
    // Paced, the time runs from the schedule; else from the start itself.
    const auto start = pace == Clock::duration{} ? Clock::now() : next;
    next += pace;
    const int size = refuseOnce(server, reply);
    const auto done = Clock::now();
    if (size < 0) {
      ++stats.failedConnects;
      continue;
    }
    if (!isWellFormedRefusal(reply, size, anyReason)) ++stats.malformed;
    stats.latenciesUs.push_back(std::chrono::duration<double, std::micro>(done - start).count());
  }
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  double rate = 0;
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (std::strcmp(argv[1], "--any-reason") == 0) {
      anyReason = true;
    } else if (std::strcmp(argv[1], "--extra") == 0 && argc > 2) {
      extraBytes = std::clamp(std::atoi(argv[2]), 0, kMaxExtra);
      --argc, ++argv;
    } else if (std::strcmp(argv[1], "--behind") == 0 && argc > 2) {
      behindBytes = std::clamp(std::atoi(argv[2]), 0, kMaxExtra);
      --argc, ++argv;
    } else if (std::strcmp(argv[1], "--rate") == 0 && argc > 2) {
      rate = std::max(std::atof(argv[2]), 0.0);
      --argc, ++argv;
    } else {
      argc = 0;
    }
  }
  std::memcpy(opening, kPrefix, sizeof kPrefix);
  if (argc != 4 && argc != 5) {
    std::fprintf(
        stderr,
        "usage: %s [--any-reason] [--extra N] [--behind N] [--rate R] CLIENTS SECONDS PORT "
        "[REFUSALS]\n",
        self);
    return 2;
  }
  if (argc == 5) {
    limited = true;
    budget = std::atol(argv[4]);
  }
  const int clients = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const sockaddr_in server = loopbackServer(std::atoi(argv[3]));
  if (rate > 0 && clients > 0) {
    pace =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clients / rate));
  }

  std::vector<ClientStats> stats(clients);
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  const auto end =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < clients; ++i) {
    const auto first = begin + pace * i / clients;
    threads.emplace_back(runClient, std::cref(server), first, end, std::ref(stats[i]));
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<double> all;
  long malformed = 0, failed = 0;
  for (const auto& s : stats) {
    all.insert(all.end(), s.latenciesUs.begin(), s.latenciesUs.end());
    malformed += s.malformed;
    failed += s.failedConnects;
  }
  std::sort(all.begin(), all.end());
  std::printf(
      "refusals=%zu rate=%.0f p50_us=%.0f p99_us=%.0f p999_us=%.0f max_us=%.0f malformed=%ld "
      "failed=%ld\n",
      all.size(), all.size() / elapsed, percentile(all, 0.5), percentile(all, 0.99),
      percentile(all, 0.999), all.empty() ? 0.0 : all.back(), malformed, failed);
  return malformed == 0 && failed == 0 ? 0 : 1;
}
