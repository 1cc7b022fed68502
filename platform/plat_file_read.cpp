/*
 * Reads a file in blocks of up to 4096 bytes until read reports the end, checking the limit before
 * each append.
 */
#include "plat_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plat_fd.h"

namespace plat {

bool readWholeFile(const std::string& path, std::string& out, size_t limit) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return false;
  // Cleared only after the open succeeded, so a file that cannot be opened leaves out as it was.
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace plat
