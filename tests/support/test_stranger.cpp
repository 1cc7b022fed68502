#include "test_stranger.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zt {
namespace {

// Reads exactly `n` bytes within `ms`; false on silence, end or error.
bool readWithin(int fd, void* out, size_t n, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && ::read(fd, out, n) == static_cast<ssize_t>(n);
}

}  // namespace

bool becomeStranger() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kStranger, kStranger, kStranger) == 0 &&
         ::setresuid(kStranger, kStranger, kStranger) == 0 && ::geteuid() == kStranger;
}

StrangerListener::StrangerListener(int port) {
  int ready[2], result[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(result) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(result[0]);
    int got = -1;
    // The socket is made after the drop: a socket belongs to the account
    // that made it. Earlier tests leave the port in time-wait.
    const bool dropped = becomeStranger();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    char ok =
        dropped && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    pollfd p{fd, POLLIN, 0};
    if (ok == 'y' && ::poll(&p, 1, 15000) == 1) {
      int c = ::accept(fd, nullptr, nullptr);
      got = 0;
      char buf[4096];
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) != 1) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<int>(n);
      }
    }
    (void)!::write(result[1], &got, sizeof got);
    ::_exit(0);
  }
  // The parent keeps only the read ends, so a child that ends early reads
  // as an end of file, not as silence.
  ::close(ready[1]);
  ::close(result[1]);
  char ok = 'n';
  ready_ = pid_ > 0 && readWithin(ready[0], &ok, 1, 10000) && ok == 'y';
  ::close(ready[0]);
  resultFd_ = result[0];
}

StrangerListener::~StrangerListener() {
  if (resultFd_ >= 0) ::close(resultFd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int StrangerListener::bytesReceived() {
  int got = -2;
  if (resultFd_ < 0 || !readWithin(resultFd_, &got, sizeof got, 30000)) return -2;
  return got;
}

}  // namespace zt
