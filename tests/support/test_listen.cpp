#include "test_listen.h"

#include "plat_procinfo.h"

namespace zt {

bool listening(int port) { return plat::loopbackListening(static_cast<uint16_t>(port)); }

bool waitForListener(int port, int timeoutMs) {
  return waitUntil([port] { return listening(port); }, timeoutMs);
}

LogReceiverProcess::LogReceiverProcess(const std::string& program, int port)
    : port_(port), child_(std::make_unique<Child>(binDir() + "/" + program, std::vector<std::string>{})) {}

bool LogReceiverProcess::ready(int timeoutMs) {
  // The child's exit also ends the wait, so a failed start does not use up the time-out; the
  // second running() tells the two outcomes apart.
  return waitUntil([this] { return listening(port_) || !child_->running(); }, timeoutMs) && child_->running();
}

bool LogReceiverProcess::stop(int timeoutMs) {
  int fd = connectPort(port_);
  if (fd < 0) return false;
  bool sent = sendBytes(fd, "99999");
  closeAfterServer(fd);
  return sent && child_->wait(timeoutMs) == 0;
}

}  // namespace zt
