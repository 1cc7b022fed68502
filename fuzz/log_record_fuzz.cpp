// A log receiver's connection: whatever bytes a writer sends (length
// digits, a body, the stop record, a kept connection's keep and lost
// records, anything), the connection ends in one
// outcome without reading past its buffer, a record's body fits the limit,
// and the log file gets whole lines with no control character of the
// writer's in them (a tab stays a tab).
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_io.h"
#include "access_policy.h"
#include "admission.h"
#include "connection.h"
#include "log_file.h"
#include "plat_time.h"
#include "zel_limits.h"

namespace {

std::string fileText(int fd) {
  std::string text;
  char piece[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, piece, sizeof piece, at);
    if (n <= 0) return text;
    text.append(piece, static_cast<size_t>(n));
    at += n;
  }
}

// A loopback TCP connection (the receivers learn the writer's account from
// the kernel's TCP table): the writer's end in fds[1], the accepted in fds[0].
bool loopbackPair(int fds[2]) {
  static int listener = [] {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 16) != 0) return -1;
    return l;
  }();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (listener < 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fds[1] < 0) return false;
  if (::connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (fds[0] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
    ::close(fds[1]);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32768) return 0;  // stays within one socket buffer
  static zel::access::Policy policy = [] {
    zel::access::Policy p;
    p.set(::getuid(), {}, {});
    return p;
  }();
  zel::access::Gate gate(policy, zel::kPortAplLog);
  const int logFd = ::memfd_create("log", MFD_CLOEXEC);
  if (logFd < 0) return 0;
  zel::logreceive::LogFile log;
  if (!log.open("/proc/self/fd/" + std::to_string(logFd), "zelAplLog")) __builtin_trap();

  int pair[2];
  if (!loopbackPair(pair)) {
    ::close(logFd);
    return 0;
  }
  const bool sent = writeAll(pair[1], data, size);
  zel::logreceive::Connection conn;
  // The writer's end stays open until its account has been looked up.
  const bool begun = sent && conn.begin(plat::Fd(pair[0]), plat::monotonicMs() + 1000);
  const bool admitted = begun && conn.mayWrite(gate, log);
  ::close(pair[1]);
  if (begun && !admitted) conn.end();
  if (admitted) {
    // A kept connection (the keep record first) gives record after record.
    for (int reads = 0; reads < 100000; ++reads) {
      const int64_t deadline = plat::monotonicMs() + 1000;
      const zel::logreceive::ReadOutcome outcome = conn.readAvailable(gate, log, deadline);
      if (outcome == zel::logreceive::ReadOutcome::kWaiting) continue;
      if (outcome == zel::logreceive::ReadOutcome::kRecord) {
        if (conn.bodyLength() > zel::kLogBodyMax) __builtin_trap();
        log.recordLine(conn.body(), conn.bodyLength());
        if (!conn.kept()) break;
        conn.next(deadline);
        continue;
      }
      if (outcome == zel::logreceive::ReadOutcome::kLost) {
        if (!conn.kept()) __builtin_trap();
        conn.next(deadline);
        continue;
      }
      break;
    }
    conn.end();
  } else if (!begun) {
    ::close(pair[0]);
  }
  const std::string text = fileText(logFd);
  ::close(logFd);
  if (!text.empty() && text.back() != '\n') __builtin_trap();
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) __builtin_trap();
  return 0;
}
