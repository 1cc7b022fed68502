// Log receiver: appends each log record that arrives on its port as one line
// to its log file, one connection and one record at a time, until the stop
// record or the first failure. Always exits with status 0.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "log_file.h"
#include "plat_error.h"
#include "plat_fd.h"
#include "plat_net.h"
#include "plat_path.h"
#include "receiver_config.h"
#include "zel_limits.h"
#include "zel_logrecord.h"

namespace logreceive {
namespace {

// Body of the largest record a writer may send, the line end put behind it,
// and a terminator.
constexpr size_t kBodyBufSize = zel::kLogBodyMax + 2;

// The body length of five decimal digits, or -1 when they are not digits or
// announce more than any writer sends (nothing more is then read).
long bodyLength(const char (&digits)[zel::kLogLengthDigits + 1]) {
  long v = 0;
  for (size_t i = 0; i < zel::kLogLengthDigits; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return -1;
    v = v * 10 + (digits[i] - '0');
  }
  return v <= static_cast<long>(zel::kLogBodyMax) ? v : -1;
}

// Serves records until the stop record or a failure, which it logs.
void serve(const plat::Fd& listener, LogFile& log, char* body) {
  for (;;) {
    plat::Fd conn;
    if (!plat::acceptOn(listener, conn)) {
      log.ownLinef("accept() NG[%d]", plat::lastError());
      return;
    }
    char digits[zel::kLogLengthDigits + 1] = {};
    if (plat::receiveAll(conn.get(), digits, zel::kLogLengthDigits) != 0) {
      log.ownLine("msgReceive() NG1");
      return;
    }
    // A header "99999___" stops us too; the rest of it is never read.
    if (std::memcmp(digits, zel::kLogStopRecord, zel::kLogLengthDigits) == 0) {
      log.ownLine(zel::kLogStopText);
      return;
    }
    const long len = bodyLength(digits);
    if (len < 0) {
      log.ownLine("msgReceive() NG2");
      return;
    }
    std::memset(body, 0, static_cast<size_t>(len) + 1);
    if (plat::receiveAll(conn.get(), body, static_cast<size_t>(len)) != 0) {
      log.ownLine("msgReceive() NG2");
      return;
    }
    log.recordLine(body, static_cast<size_t>(len));
  }
}

void run() {
  std::string root;
  if (!plat::installRoot(root)) return;
  std::unique_ptr<char[]> body(new (std::nothrow) char[kBodyBufSize]);
  if (!body) return;
  LogFile log;
  if (!log.open(plat::homePath(root, kFile), kName)) return;
  log.ownLine(zel::kLogStartText);

  plat::Fd listener;
  if (!plat::tcpSocket(listener)) {
    log.ownLinef("socket() NG[%d]", plat::lastError());
    return;
  }
  if (!plat::bindLoopback(listener, kPort)) {
    log.ownLinef("bind() NG[%d]", plat::lastError());
    return;
  }
  if (!plat::listenOn(listener, kListenBacklog)) {
    log.ownLinef("listen() NG[%d]", plat::lastError());
    return;
  }
  serve(listener, log, body.get());
}

}  // namespace
}  // namespace logreceive

int main() {
  logreceive::run();
  return 0;
}
