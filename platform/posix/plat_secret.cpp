#include "plat_secret.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "secret_line.h"

namespace plat {

namespace {

// Echo off for the life of the object, where standard input is a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct termios saved_ {};
  bool active_ = false;
};

}  // namespace

bool readSecretLine(const char* prompt, size_t max, std::string& out) {
  out.clear();
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  EchoOff echo;
  return readBoundedLine(max, out);
}

void wipeArgument(char* arg) {
  if (arg != nullptr) std::memset(arg, 0, std::strlen(arg));
}

}  // namespace plat
