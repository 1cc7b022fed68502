// logTail: prints a file to standard error and keeps printing what is
// appended to it. Reads only; writers may go on writing, renaming or deleting.
#include <fcntl.h>
#include <unistd.h>

#include "plat_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zel_admin.h"

namespace {

// Prints the chunk up to its first zero byte; a chunk that starts with one is
// not printed at all.
void printChunk(const char* buf, size_t n) {
  size_t len = strnlen(buf, n);
  if (len > 0) std::fwrite(buf, 1, len, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("parameter error!\n", stderr);
    std::fputs("parameter 1.FileName\n", stderr);
    return 0;
  }
  // The name is used in full, whatever its length: nothing copies it into a
  // fixed buffer.
  const char* fileName = argv[1];

  std::unique_ptr<char[]> buf(new (std::nothrow) char[zel::kTailChunk]);
  if (!buf) {
    std::fprintf(stderr, "malloc() NG[%d]\n", errno);
    return 0;
  }

  int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "CreateFile() NG[%d] file name[%s]", errno, fileName);
    return 0;
  }

  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), zel::kTailChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "ReadFile() NG[%d]", errno);
      ::close(fd);
      return 0;
    }
    total += static_cast<uint64_t>(n);
    if (total > zel::kTailTotalMax) {
      std::fputs("file size over 0x8FFFFFFE NG", stderr);
      ::close(fd);
      return 0;
    }
    if (n > 0) printChunk(buf.get(), static_cast<size_t>(n));
    plat::sleepMs(zel::kTailPollMs);
  }
}
