// Files written by appending whole blocks (log lines, CSV batches).
#ifndef PLAT_FILE_H
#define PLAT_FILE_H

#include <cstddef>
#include <string>

#include "plat_fd.h"

namespace plat {

// Opens `path` for appending (O_APPEND, close-on-exec), creating it with
// `mode` (less the umask) when it does not exist. False with errno.
bool openForAppend(const std::string& path, unsigned mode, Fd& out);

// Writes all n bytes (one write() in the normal case, so a block appended
// with O_APPEND lands whole). 0 or -1 with errno.
int writeAll(int fd, const void* data, size_t n);

}  // namespace plat

#endif
