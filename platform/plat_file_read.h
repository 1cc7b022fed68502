// Reading a small settings file whole.
#ifndef PLAT_FILE_READ_H
#define PLAT_FILE_READ_H

#include <string>

namespace plat {

// The whole content of `path`, at most `limit` bytes (a longer file fails
// with EFBIG). False with the error code in lastError() otherwise.
[[nodiscard]] bool readWholeFile(const std::string& path, std::string& out, size_t limit = 1 << 20);

}  // namespace plat

#endif
