#include "plat_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

bool openForAppend(const std::string& path, unsigned mode, Fd& out) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  out.reset(fd);
  return true;
}

int writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace plat
