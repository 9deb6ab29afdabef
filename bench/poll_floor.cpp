// The floor of the idle cost: a process that only wakes every 10 ms, as the
// server's accept poll does. Measured beside the idle server.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
