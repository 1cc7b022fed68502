// Line reading over readSome, the same on every system.
#include "plat_file.h"

namespace plat {

bool LineReader::open(const std::string& path) {
  begin_ = end_ = 0;
  failed_ = false;
  return openForRead(path, file_);
}

bool LineReader::next(char* line, size_t size) {
  if (size < 2 || failed_ || !file_.valid()) return false;
  size_t n = 0;
  while (n + 1 < size) {
    if (begin_ == end_) {
      const long got = readSome(file_, buffer_, sizeof buffer_);
      if (got < 0) {
        // As with the C library: a read error loses the piece begun.
        failed_ = true;
        return false;
      }
      if (got == 0) break;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const char c = buffer_[begin_++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0;
}

}  // namespace plat
