// Secrets from the console on Windows: echo off through the console mode.
// The command line a process was started with is kept by the system apart
// from the C runtime's argv; wipeArgument blanks the secret in both.
#include "plat_secret.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "secret_line.h"
#include "win_util.h"

namespace plat {
namespace {

class EchoOff {
 public:
  EchoOff() : in_(::GetStdHandle(STD_INPUT_HANDLE)) {
    if (!::GetConsoleMode(in_, &saved_)) return;
    active_ = ::SetConsoleMode(in_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != FALSE;
  }
  ~EchoOff() {
    if (!active_) return;
    ::SetConsoleMode(in_, saved_);
    std::fputc('\n', stderr);  // the line end the typing did not show
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool console() const { return active_; }

 private:
  HANDLE in_;
  DWORD saved_ = 0;
  bool active_ = false;
};

template <typename Char>
void blankIn(Char* line, const Char* arg, size_t n) {
  if (line == nullptr || n == 0) return;
  for (Char* p = line; *p != 0; ++p) {
    size_t i = 0;
    while (i < n && p[i] == arg[i]) ++i;
    if (i == n) {
      for (size_t k = 0; k < n; ++k) p[k] = static_cast<Char>(' ');
      return;
    }
  }
}

}  // namespace

bool readSecretLine(const char* prompt, size_t max, std::string& out) {
  out.clear();
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
  }
  EchoOff echo;
  return readBoundedLine(max, out);
}

void wipeArgument(char* arg) {
  if (arg == nullptr) return;
  const size_t n = std::strlen(arg);
  if (n == 0) return;
  blankIn(::GetCommandLineA(), arg, n);
  const std::wstring wide = win::widen(std::string_view(arg, n));
  blankIn(::GetCommandLineW(), wide.c_str(), wide.size());
  std::memset(arg, 0, n);
}

}  // namespace plat
