// Named shared memory (POSIX shm, one mapping per object, RAII).
//
// Lifetime rule for every named object of the system: the creator owns the
// name for as long as it keeps the object open and removes the name when it
// closes it. A create that finds a name whose owner is alive fails with
// errno EEXIST and touches nothing; one that finds the leftover of an owner
// that died replaces it. An open of a leftover fails (errno ENOENT).
#ifndef ZEL_PLATFORM_PLAT_SHM_H
#define ZEL_PLATFORM_PLAT_SHM_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory() { close(); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  SharedMemory(SharedMemory&& o) noexcept;
  SharedMemory& operator=(SharedMemory&& o) noexcept;

  // Creator: a new zero-filled object of `size` bytes, mapped read/write,
  // under the scoped form of `name` (plat::scopedName).
  [[nodiscard]] bool create(std::string_view name, size_t size);
  // Same, with `init` run on the mapping before the name becomes visible, so
  // no opener ever sees the object half made.
  using InitFn = void (*)(void* base, void* ctx);
  [[nodiscard]] bool create(std::string_view name, size_t size, InitFn init, void* ctx);
  // Opener: maps `size` bytes of an existing object of a live owner; fails
  // when the object is missing, a leftover, or smaller than `size`. With
  // `keepWatch` the opener keeps a descriptor of the object so that
  // ownerAlive() can tell later whether the mapping is still the live one.
  [[nodiscard]] bool open(std::string_view name, size_t size, bool keepWatch = false);
  // Whether the owner of this mapping still lives (one fcntl). A mapping
  // whose owner ended, or was replaced by a new owner under the same name,
  // is stale: its memory is no longer what the name stands for. True for
  // the creator itself; false for an opener without `keepWatch`.
  bool ownerAlive() const;
  // Unmaps; the creator also removes the name.
  void close();

  bool isOpen() const { return base_ != nullptr; }
  bool isCreator() const { return creator_; }
  void* data() const { return base_; }
  size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;  // the creator's carries the owner lock; a watching opener's probes it
  bool creator_ = false;
  pid_t ownerPid_ = 0;  // a forked copy of the creator never removes the name
  unsigned long long ownerStamp_ = 0;  // Windows: the owner's start this mapping belongs to
  std::string path_;
};

// Removes the leftovers of the installation root `root`: objects whose owner
// died and unfinished temporaries of dead creators. Objects of live owners
// stay. Returns how many names were removed. For tests and tools that end an
// installation's processes the hard way.
int removeLeftovers(std::string_view root);

}  // namespace plat

#endif
