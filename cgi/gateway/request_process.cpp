#include "request_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat_child.h"
#include "plat_fd.h"
#include "plat_memfile.h"
#include "plat_net.h"
#include "serve_request.h"

namespace gateway {

namespace {

// The channel's descriptor in the child: right after the standard three.
constexpr int kChildChannel = 3;

bool receiveExactly(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  for (size_t done = 0; done < n;) {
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
    size_t end = block.find('\0', at);
    if (end == std::string::npos) return false;
    environment.emplace_back(block, at, end - at);
    at = end + 1;
  }
  return true;
}

void runRequestProcess(int channel, int body, int page) {
  // Standard input and output become the two files; the channel moves to a
  // known place and everything else inherited (the listener of the web
  // server, a connection of the supervisor) is closed.
  if (!plat::replaceDescriptor(body, 0) || !plat::replaceDescriptor(page, 1) ||
      !plat::replaceDescriptor(channel, kChildChannel, true)) {
    ::_exit(0);
  }
  plat::closeDescriptorsFrom(kChildChannel + 1);
  plat::Fd home;
  if (!plat::openWorkingDir(home)) ::_exit(0);

  LoadedLibraries kept;
  std::vector<std::string> environment;
  while (receiveRequest(kChildChannel, environment)) {
    plat::replaceEnvironment(environment);
    // Both stdio streams start over at offset 0: the supervisor has written
    // this request's body, the previous page is dropped.
    std::clearerr(stdin);
    std::fseek(stdin, 0, SEEK_SET);
    std::fflush(stdout);
    std::clearerr(stdout);
    if (!plat::rewindEmpty(1)) break;
    std::fseek(stdout, 0, SEEK_SET);
    try {
      serveRequest(&kept);
    } catch (...) {
      // Out of memory while reading the request: ends like any failed one.
    }
    std::fflush(stdout);
    // Nothing of this request reaches the next: no variable, no folder a
    // module changed to.
    plat::clearEnvironment();
    if (!plat::returnToDir(home)) break;
    const char done = kRequestDone;
    if (plat::sendAll(kChildChannel, &done, 1) != 0) break;
  }
  // Without running the modules' destructors or flushing anything twice.
  ::_exit(0);
}

}  // namespace gateway
