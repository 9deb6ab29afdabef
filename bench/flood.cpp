// Flood: peers connect at RATE a second for SECONDS and are kept open to
// the end, while a real client connects every 50 ms and reads its refusal
// to the end. Silent peers send nothing; hold-open peers send a prefix and
// 100 bytes they never announce, then neither read nor close. Prints one
// line of key=value figures: the real clients refused within 1 s, those
// that got nothing within 10 s, their median time from connect to the end
// of the refusal, and the peers opened. --any-reason takes any
// failed-setup reason, as a real X server gives.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/refusal_check.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kPrefix[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int kUnannounced = 100;
constexpr auto kRealEvery = std::chrono::milliseconds(50);
constexpr auto kRealPatience = std::chrono::seconds(10);
constexpr double kPromptSeconds = 1.0;

bool anyReason = false;
bool holdOpen = false;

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
// one that got none within its patience.
double realClient(const sockaddr_in& server) {
  const auto start = Clock::now();
  const int fd = connectWithin(server, kRealPatience);
  if (fd < 0) return -1;
  unsigned char reply[kMaxReply + 1];
  const bool sent = send(fd, kPrefix, sizeof kPrefix, MSG_NOSIGNAL) == sizeof kPrefix;
  const int size = sent ? readToEnd(fd, reply) : 0;
  close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool refused = isWellFormedRefusal(reply, size, anyReason);
  return refused && seconds <= std::chrono::duration<double>(kRealPatience).count() ? seconds : -1;
}

// Opens the peers on schedule; they stay open until the flood's end.
std::vector<int> flood(const sockaddr_in& server, double rate, Clock::time_point end) {
  unsigned char opening[sizeof kPrefix + kUnannounced] = {};
  std::memcpy(opening, kPrefix, sizeof kPrefix);
  std::vector<int> peers;
  const auto start = Clock::now();
  for (long n = 0;; ++n) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(n / rate));
    // A connect may take its whole second where the server's queue is
    // full: the flood ends on time however far behind it falls.
    if (due >= end || Clock::now() >= end) break;
    std::this_thread::sleep_until(due);
    const int fd = connectWithin(server, std::chrono::seconds(1));
    if (fd < 0) continue;
    if (holdOpen) send(fd, opening, sizeof opening, MSG_NOSIGNAL);
    peers.push_back(fd);
  }
  return peers;
}

// Room for every peer and real client of the run, as far as the hard
// limit allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = argv[0];
  for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
    if (std::strcmp(argv[1], "--any-reason") != 0) argc = 0;
    anyReason = true;
  }
  if (argc != 5 || (std::strcmp(argv[1], "silent") != 0 && std::strcmp(argv[1], "hold") != 0)) {
    std::fprintf(stderr, "usage: %s [--any-reason] silent|hold RATE SECONDS PORT\n", self);
    return 2;
  }
  holdOpen = std::strcmp(argv[1], "hold") == 0;
  const double rate = std::atof(argv[2]);
  const double seconds = std::atof(argv[3]);
  const sockaddr_in server = loopbackServer(std::atoi(argv[4]));
  raiseDescriptorLimit();

  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  std::vector<double> results;
  std::mutex resultsLock;
  std::vector<std::thread> reals;
  std::vector<int> peers;
  std::thread flooder([&] { peers = flood(server, rate, end); });
  for (auto due = Clock::now(); due < end; due += kRealEvery) {
    std::this_thread::sleep_until(due);
    reals.emplace_back([&] {
      const double result = realClient(server);
      std::lock_guard<std::mutex> hold(resultsLock);
      results.push_back(result);
    });
  }
  flooder.join();
  for (auto& real : reals) real.join();
  for (int fd : peers) close(fd);

  std::sort(results.begin(), results.end());
  const auto refused =
      std::find_if(results.begin(), results.end(), [](double r) { return r >= 0; });
  const long nothing = refused - results.begin();
  const long prompt =
      std::count_if(refused, results.end(), [](double r) { return r <= kPromptSeconds; });
  const double median = refused == results.end() ? -1 : refused[(results.end() - refused - 1) / 2];
  std::printf("real=%zu within1s=%ld nothing=%ld p50_us=%.0f peers=%zu\n", results.size(), prompt,
              nothing, median * 1e6, peers.size());
  return 0;
}
