// Stand-in for the service host: a process whose executable is named
// zelServer and that does nothing until it is killed.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
