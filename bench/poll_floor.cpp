// A yardstick for the idle cost: a process that does nothing but wake every
// 10 ms. Measured beside the idle server, which wakes every kStopCheckMs.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
