#include "plat_poll.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace plat {

bool Poller::open() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return false;
  epoll_.reset(fd);
  return true;
}

namespace {

bool control(int epoll, int op, int fd, uint32_t events, uint64_t key) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = key;
  return ::epoll_ctl(epoll, op, fd, &e) == 0;
}

}  // namespace

bool Poller::add(int fd, uint64_t key) { return control(epoll_.get(), EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP, key); }

bool Poller::addHangup(int fd, uint64_t key) { return control(epoll_.get(), EPOLL_CTL_ADD, fd, EPOLLRDHUP, key); }

bool Poller::changeToHangup(int fd, uint64_t key) { return control(epoll_.get(), EPOLL_CTL_MOD, fd, EPOLLRDHUP, key); }

bool Poller::addHangupOnce(int fd, uint64_t key) {
  return control(epoll_.get(), EPOLL_CTL_ADD, fd, EPOLLRDHUP | EPOLLONESHOT, key);
}

bool Poller::rearmHangupOnce(int fd, uint64_t key) {
  return control(epoll_.get(), EPOLL_CTL_MOD, fd, EPOLLRDHUP | EPOLLONESHOT, key);
}

void Poller::remove(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

int Poller::wait(Event* out, int max, int timeoutMs) {
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  int n = ::epoll_wait(epoll_.get(), events, max < kBatch ? max : kBatch, timeoutMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    out[i].key = events[i].data.u64;
    out[i].readable = (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
  }
  return n;
}

namespace {

// The signal blocked for the calling thread and taken as a readable
// descriptor instead.
bool signalDescriptor(int signo, Fd& out) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

}  // namespace

bool hangupDescriptor(Fd& out) { return signalDescriptor(SIGHUP, out); }

bool terminationDescriptor(Fd& out) { return signalDescriptor(SIGTERM, out); }

void consumeHangup(const Fd& fd) {
  signalfd_siginfo info;
  while (::read(fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

// SIGUSR1: zelServer's pause is a signal to zelServer alone, never passed
// on, so a worker meets this one only as the order to cancel.
bool callCancelDescriptor(Fd& out) { return signalDescriptor(SIGUSR1, out); }

void consumeCallCancel(const Fd& fd) { consumeHangup(fd); }

bool sendCallCancel(int pid) { return pid > 0 && ::kill(pid, SIGUSR1) == 0; }

}  // namespace plat
