// The channel between the FastCGI supervisor and its request process: any
// bytes on it are taken as one request's environment or refused, never read
// past; and what the supervisor sends arrives as it was sent (entries with
// a zero byte left out). Bytes alone never make a connection to answer on.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_io.h"
#include "request_channel.h"

namespace {

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { (void)::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void closeWriter() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // stays within one socket buffer
  {
    Pair raw;
    if (raw.fd[0] < 0 || !writeAll(raw.fd[1], data, size)) return 0;
    raw.closeWriter();
    std::vector<std::string> environment;
    zel::gateway::HandedConnection connection;
    while (zel::gateway::receiveRequest(raw.fd[0], environment, connection)) {
      if (connection.valid()) __builtin_trap();
      for (const std::string& e : environment)
        if (e.find('\0') != std::string::npos) __builtin_trap();
    }
  }
  // The same bytes as entries split at newlines, sent and received again.
  std::vector<std::string> sent;
  std::vector<std::string> kept;
  std::string entry;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      sent.push_back(entry);
      if (entry.find('\0') == std::string::npos) kept.push_back(entry);
      entry.clear();
    } else {
      entry += static_cast<char>(data[i]);
    }
  }
  Pair channel;
  if (channel.fd[0] < 0 || !zel::gateway::sendRequest(channel.fd[1], sent)) return 0;
  std::vector<std::string> received;
  zel::gateway::HandedConnection connection;
  if (!zel::gateway::receiveRequest(channel.fd[0], received, connection) || received != kept) __builtin_trap();
  return 0;
}
