// Named shared memory on Windows: a file mapping backed by the paging file,
// under the scoped name, with the objects' security descriptor.
//
// The mapping starts with one page of the platform's own (who owns it), then
// the caller's bytes at a page boundary, so the caller's layout is unchanged.
// The system frees a mapping with its last handle; a mapping that outlives
// its owner (an opener still holds it) is a leftover: its header names an
// owner that no longer runs. A creator that finds one takes it over under
// the creation lock (a named mutex), with a new stamp, so openers that kept
// the old stamp see the owner gone.
#include "plat_shm.h"

#include <cerrno>
#include <cstring>

#include "plat_names.h"
#include "win_util.h"

namespace plat {
namespace {

constexpr size_t kHeaderBytes = 4096;
constexpr uint32_t kMagic = 0x5a454c4d;  // "ZELM"

struct Header {
  uint32_t magic;
  uint32_t ownerPid;
  uint64_t ownerStarted;  // the owner's creation time, so a reused pid does not count
  uint64_t stamp;         // drawn at every create; 0 once the owner closed it
  uint64_t size;          // the caller's bytes
};

bool validName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

uint64_t processStarted(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool processLives(uint32_t pid, uint64_t started) {
  if (pid == ::GetCurrentProcessId()) return started == processStarted(::GetCurrentProcess());
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
  DWORD code = 0;
  bool lives = ::GetExitCodeProcess(p, &code) && code == STILL_ACTIVE && processStarted(p) == started;
  ::CloseHandle(p);
  return lives;
}

bool ownerLives(const Header* h) {
  return h->magic == kMagic && h->stamp != 0 && processLives(h->ownerPid, h->ownerStarted);
}

// Serialises the creators of one name (the take-over of a leftover).
class CreateLock {
 public:
  CreateLock(const std::wstring& name, SECURITY_ATTRIBUTES* sa) {
    mutex_ = ::CreateMutexW(sa, FALSE, (name + L".create").c_str());
    if (mutex_ != nullptr) {
      DWORD r = ::WaitForSingleObject(mutex_, 10000);
      held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
  }
  ~CreateLock() {
    if (held_) ::ReleaseMutex(mutex_);
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }
  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace

SharedMemory::SharedMemory(SharedMemory&& o) noexcept { *this = std::move(o); }

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept {
  if (this != &o) {
    close();
    base_ = o.base_;
    size_ = o.size_;
    fd_ = o.fd_;
    creator_ = o.creator_;
    ownerPid_ = o.ownerPid_;
    ownerStamp_ = o.ownerStamp_;
    path_ = std::move(o.path_);
    o.base_ = nullptr;
    o.size_ = 0;
    o.fd_ = -1;
    o.creator_ = false;
    o.ownerStamp_ = 0;
    o.path_.clear();
  }
  return *this;
}

bool SharedMemory::create(std::string_view name, size_t size) { return create(name, size, nullptr, nullptr); }

bool SharedMemory::create(std::string_view name, size_t size, InitFn init, void* ctx) {
  close();
  if (!validName(name) || size == 0) {
    errno = EINVAL;
    return false;
  }
  const std::wstring wname = win::widen(scopedName(name));
  win::ObjectSecurity security;
  if (security.attributes() == nullptr) return win::setErrnoFromLast(), false;
  CreateLock lock(wname, security.attributes());
  if (!lock.held()) return win::setErrnoFromLast(), false;

  const uint64_t total = kHeaderBytes + size;
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE,
                                        static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), wname.c_str());
  if (mapping == nullptr) return win::setErrnoFromLast(), false;
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, total);
  if (view == nullptr) {  // a leftover smaller than this object: not ours to grow
    ::CloseHandle(mapping);
    errno = EEXIST;
    return false;
  }
  auto* header = static_cast<Header*>(view);
  if (existed && ownerLives(header)) {
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    errno = EEXIST;
    return false;
  }
  header->stamp = 0;  // openers of a leftover see it gone from here on
  char* data = static_cast<char*>(view) + kHeaderBytes;
  if (existed) std::memset(data, 0, size);
  if (init != nullptr) init(data, ctx);
  uint64_t stamp = 0;
  while (stamp == 0) (void)randomBytes(&stamp, sizeof stamp);
  header->magic = kMagic;
  header->ownerPid = ::GetCurrentProcessId();
  header->ownerStarted = processStarted(::GetCurrentProcess());
  header->size = size;
  MemoryBarrier();
  header->stamp = stamp;

  base_ = data;
  size_ = size;
  fd_ = win::fromHandle(mapping);
  creator_ = true;
  ownerPid_ = static_cast<pid_t>(::GetCurrentProcessId());
  ownerStamp_ = stamp;
  path_ = win::narrow(wname);
  return true;
}

bool SharedMemory::open(std::string_view name, size_t size, bool keepWatch) {
  close();
  if (!validName(name) || size == 0) {
    errno = EINVAL;
    return false;
  }
  const std::wstring wname = win::widen(scopedName(name));
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wname.c_str());
  if (mapping == nullptr) return win::setErrnoFromLast(), false;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kHeaderBytes + size);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    errno = EINVAL;  // smaller than asked for
    return false;
  }
  auto* header = static_cast<const Header*>(view);
  const uint64_t stamp = header->stamp;
  if (!ownerLives(header) || header->size < size) {
    errno = ownerLives(header) ? EINVAL : ENOENT;
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    return false;
  }
  base_ = static_cast<char*>(view) + kHeaderBytes;
  size_ = size;
  fd_ = win::fromHandle(mapping);
  creator_ = false;
  ownerPid_ = static_cast<pid_t>(header->ownerPid);
  ownerStamp_ = keepWatch ? stamp : 0;
  path_ = win::narrow(wname);
  return true;
}

bool SharedMemory::ownerAlive() const {
  if (base_ == nullptr) return false;
  if (creator_) return true;
  if (ownerStamp_ == 0) return false;
  auto* header = reinterpret_cast<const Header*>(static_cast<const char*>(base_) - kHeaderBytes);
  return header->stamp == ownerStamp_ && ownerLives(header);
}

void SharedMemory::close() {
  if (base_ != nullptr) {
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(base_) - kHeaderBytes);
    if (creator_ && header->stamp == ownerStamp_) header->stamp = 0;
    ::UnmapViewOfFile(header);
  }
  if (fd_ >= 0) {
    int saved = errno;
    ::CloseHandle(win::toHandle(fd_));
    errno = saved;
  }
  base_ = nullptr;
  size_ = 0;
  fd_ = -1;
  creator_ = false;
  ownerStamp_ = 0;
  path_.clear();
}

// The system removes a named object with its last handle: a dead owner
// leaves nothing behind that a name could be freed of.
int removeLeftovers(std::string_view) { return 0; }

}  // namespace plat
