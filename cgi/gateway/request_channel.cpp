/*
 * Packs one request's environment into a single length-prefixed message and takes it apart at the
 * other end; both functions rely on the same layout and size limit, so they must change together.
 */
#include "request_channel.h"

#include <cstring>

#include "plat_net.h"

namespace zel::gateway {

namespace {

bool receiveExactly(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  for (size_t done = 0; done < n;) {
    // A stream socket may deliver fewer bytes than asked for, so the rest is fetched in further
    // rounds.
    long r = plat::receiveSome(fd, p + done, n - done);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool sendRequest(int channel, const std::vector<std::string>& environment) {
  std::string message(sizeof(uint32_t), '\0');
  for (const std::string& e : environment) {
    // A zero byte inside would make the receiver see two entries.
    if (e.find('\0') != std::string::npos) continue;
    message += e;
    message += '\0';
  }
  const uint32_t length = static_cast<uint32_t>(message.size() - sizeof(uint32_t));
  if (length > kMaxEnvironmentBytes) return false;
  std::memcpy(message.data(), &length, sizeof length);
  return plat::sendAll(channel, message.data(), message.size()) == 0;
}

bool receiveRequest(int channel, std::vector<std::string>& environment) {
  environment.clear();
  uint32_t length = 0;
  if (!receiveExactly(channel, &length, sizeof length) || length > kMaxEnvironmentBytes) return false;
  std::string block(length, '\0');
  if (!receiveExactly(channel, block.data(), length)) return false;
  for (size_t at = 0; at < block.size();) {
    // With "A=1" and "B=2" the block has 8 bytes and the entries start at 0 and 4.
    size_t end = block.find('\0', at);
    if (end == std::string::npos) return false;
    environment.emplace_back(block, at, end - at);
    at = end + 1;
  }
  return true;
}

}  // namespace zel::gateway
