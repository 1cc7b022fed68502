// Named semaphores with a maximum count and named auto-reset events, shared
// between the processes of one installation (names scoped by plat_names).
// Same lifetime rule as plat::SharedMemory: the creator owns the name.
#ifndef ZEL_PLATFORM_PLAT_SYNC_H
#define ZEL_PLATFORM_PLAT_SYNC_H

#include <string_view>

#include "plat_fd.h"
#include "plat_shm.h"

namespace plat {

enum class WaitResult { kSignaled, kTimeout, kFailed };
constexpr int kWaitForever = -1;

struct SyncBlock;  // the shared state, in plat_sync.cpp

class NamedSemaphore {  // move-only RAII
 public:
  NamedSemaphore() = default;
  ~NamedSemaphore() { close(); }
  NamedSemaphore(NamedSemaphore&&) noexcept = default;
  NamedSemaphore& operator=(NamedSemaphore&&) noexcept = default;

  // Creator: makes the object with count and maximum. Leftovers of a dead
  // earlier owner are replaced; an object whose owner is alive is never
  // touched: create fails (errno EEXIST). Fails (EINVAL) unless
  // 0 <= initial <= maximum and maximum >= 1.
  [[nodiscard]] bool create(std::string_view name, int initial, int maximum);
  [[nodiscard]] bool open(std::string_view name);  // false when it does not exist (or owner dead)
  // Takes one count, waiting at most timeoutMs (kWaitForever: no limit).
  [[nodiscard]] WaitResult wait(int timeoutMs = kWaitForever);
  [[nodiscard]] bool release(int count = 1);  // false when count would pass the maximum (or < 1)
  void close();                               // the creator also removes the name
  bool isOpen() const { return shm_.isOpen() || handle_.valid(); }

 private:
  friend class NamedEvent;
  SyncBlock* block() const;
  SharedMemory shm_;  // the shared state, where the system has no such objects
  Fd handle_;         // the kernel object, where it has them (Windows)
};

// Auto-reset event: a semaphore of maximum 1; set on a set event does nothing.
class NamedEvent {  // move-only RAII
 public:
  [[nodiscard]] bool create(std::string_view name, bool initiallySet = false);
  [[nodiscard]] bool open(std::string_view name);
  [[nodiscard]] WaitResult wait(int timeoutMs = kWaitForever);
  [[nodiscard]] bool set();
  void close() { sem_.close(); }
  bool isOpen() const { return sem_.isOpen(); }

 private:
  NamedSemaphore sem_;
};

}  // namespace plat

#endif
