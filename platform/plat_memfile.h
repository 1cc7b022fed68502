// Anonymous files in memory (memfd): what a parent and the child it forked
// share to pass a request body and a page without a pipe's size limit.
// Both hold the same open file, so its offset is shared: readers and writers
// on the other side use explicit offsets, never the file position.
#ifndef ZEL_PLATFORM_PLAT_MEMFILE_H
#define ZEL_PLATFORM_PLAT_MEMFILE_H

#include <cstddef>
#include <cstdint>

#include "plat_fd.h"

namespace plat {

// A new empty memory file, close-on-exec; `name` only shows in /proc.
[[nodiscard]] bool memoryFile(const char* name, Fd& out);

// The file holds exactly `data` afterwards (offset untouched).
[[nodiscard]] bool replaceFileContent(int fd, const void* data, size_t n);

// Empties the file and puts its offset at 0.
[[nodiscard]] bool rewindEmpty(int fd);

// Up to n bytes from `offset`: the count, 0 at the end, -1 on error.
long readAt(int fd, void* data, size_t n, uint64_t offset);

// Makes `fd` also descriptor `target`; the new one is inherited by programs
// this process runs unless `closeOnExec`.
[[nodiscard]] bool replaceDescriptor(int fd, int target, bool closeOnExec = false);

// A small area of memory shared with the children forked after it is made
// (an anonymous shared mapping): a flag one side sets and the other reads,
// without a system call. Windows forks no children: open fails (ENOSYS).
class SharedArea {
 public:
  SharedArea() = default;
  ~SharedArea();
  SharedArea(const SharedArea&) = delete;
  SharedArea& operator=(const SharedArea&) = delete;
  [[nodiscard]] bool open(size_t n);
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace plat

#endif
