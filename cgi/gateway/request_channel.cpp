#include "request_channel.h"

#include <cstring>

#include "plat_child.h"
#include "plat_net.h"

namespace zel::gateway {

namespace {

// The first bytes of a message: the connection, if one was handed over,
// comes along with them.
bool receiveExactly(int fd, void* data, size_t n, plat::Fd* passed = nullptr) {
  auto* p = static_cast<char*>(data);
  for (size_t done = 0; done < n;) {
    long r = passed != nullptr ? plat::receiveWithDescriptor(fd, p + done, n - done, *passed)
                               : plat::receiveSome(fd, p + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

struct Head {
  uint32_t length = 0;
  uint32_t requestId = 0;
};

}  // namespace

bool sendRequest(int channel, const std::vector<std::string>& environment, int connection, uint16_t requestId) {
  std::string message(sizeof(Head), '\0');
  for (const std::string& e : environment) {
    if (e.find('\0') != std::string::npos) continue;
    message += e;
    message += '\0';
  }
  const bool handing = requestId != 0 && connection >= 0;
  const Head head{static_cast<uint32_t>(message.size() - sizeof(Head)), handing ? requestId : 0u};
  if (head.length > kMaxEnvironmentBytes) return false;
  std::memcpy(message.data(), &head, sizeof head);
  return (handing ? plat::sendWithDescriptor(channel, message.data(), message.size(), connection)
                  : plat::sendAll(channel, message.data(), message.size())) == 0;
}

bool receiveRequest(int channel, std::vector<std::string>& environment, HandedConnection& connection) {
  environment.clear();
  connection = HandedConnection{};
  Head head;
  plat::Fd passed;
  if (!receiveExactly(channel, &head, sizeof head, &passed) || head.length > kMaxEnvironmentBytes) return false;
  // A descriptor without its request id (or the reverse) is not answered on.
  if (passed.valid() && head.requestId != 0 && head.requestId <= UINT16_MAX) {
    connection.fd = std::move(passed);
    connection.requestId = static_cast<uint16_t>(head.requestId);
  }
  std::string block(head.length, '\0');
  if (!receiveExactly(channel, block.data(), head.length)) return false;
  for (size_t at = 0; at < block.size();) {
    size_t end = block.find('\0', at);
    if (end == std::string::npos) return false;
    environment.emplace_back(block, at, end - at);
    at = end + 1;
  }
  return true;
}

}  // namespace zel::gateway
