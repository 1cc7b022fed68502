// Stand-in for the service host: a process whose executable is named
// zelServer and that does nothing until it is killed.
#include <unistd.h>

int main() {
  for (;;) pause();
}
