// Writing a fuzz input whole into a descriptor (a socket, a pipe).
#ifndef ZEL_FUZZ_FUZZ_IO_H
#define ZEL_FUZZ_FUZZ_IO_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>

inline bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

#endif
