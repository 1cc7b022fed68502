// Named semaphores and auto-reset events as the system's own objects, with
// the objects' security descriptor. The system keeps an object while any
// handle to it is open, so a name is free again once its last user closed
// it; a create that finds the name taken fails (EEXIST).
#include "plat_sync.h"

#include <cerrno>

#include "plat_names.h"
#include "win_util.h"

namespace plat {
namespace {

bool validName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Takes a new object's handle; a name already taken is closed again.
bool keepNew(HANDLE h, Fd& out) {
  if (h == nullptr) return win::setErrnoFromLast(), false;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    errno = EEXIST;
    return false;
  }
  out.reset(win::fromHandle(h));
  return true;
}

bool keepOpened(HANDLE h, Fd& out) {
  if (h == nullptr) return win::setErrnoFromLast(), false;
  out.reset(win::fromHandle(h));
  return true;
}

WaitResult waitOn(const Fd& h, int timeoutMs) {
  if (!h.valid()) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  const DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  switch (::WaitForSingleObject(win::toHandle(h.get()), ms)) {
    case WAIT_OBJECT_0: return WaitResult::kSignaled;
    case WAIT_TIMEOUT: return WaitResult::kTimeout;
    default: win::setErrnoFromLast(); return WaitResult::kFailed;
  }
}

}  // namespace

SyncBlock* NamedSemaphore::block() const { return nullptr; }

bool NamedSemaphore::create(std::string_view name, int initial, int maximum) {
  close();
  if (!validName(name) || maximum < 1 || initial < 0 || initial > maximum) {
    errno = EINVAL;
    return false;
  }
  win::ObjectSecurity security;
  if (security.attributes() == nullptr) return win::setErrnoFromLast(), false;
  return keepNew(::CreateSemaphoreW(security.attributes(), initial, maximum, win::widen(scopedName(name)).c_str()),
                 handle_);
}

bool NamedSemaphore::open(std::string_view name) {
  close();
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  return keepOpened(
      ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE | SYNCHRONIZE, FALSE, win::widen(scopedName(name)).c_str()), handle_);
}

WaitResult NamedSemaphore::wait(int timeoutMs) { return waitOn(handle_, timeoutMs); }

bool NamedSemaphore::release(int count) {
  if (count < 1 || !handle_.valid()) {
    errno = count < 1 ? EINVAL : EBADF;
    return false;
  }
  if (!::ReleaseSemaphore(win::toHandle(handle_.get()), count, nullptr)) return win::setErrnoFromLast(), false;
  return true;
}

void NamedSemaphore::close() { handle_.reset(); }

bool NamedEvent::create(std::string_view name, bool initiallySet) {
  close();
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  win::ObjectSecurity security;
  if (security.attributes() == nullptr) return win::setErrnoFromLast(), false;
  return keepNew(
      ::CreateEventW(security.attributes(), FALSE, initiallySet ? TRUE : FALSE, win::widen(scopedName(name)).c_str()),
      sem_.handle_);
}

bool NamedEvent::open(std::string_view name) {
  close();
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  return keepOpened(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, win::widen(scopedName(name)).c_str()),
                    sem_.handle_);
}

WaitResult NamedEvent::wait(int timeoutMs) { return waitOn(sem_.handle_, timeoutMs); }

bool NamedEvent::set() {
  if (!sem_.handle_.valid()) {
    errno = EBADF;
    return false;
  }
  if (!::SetEvent(win::toHandle(sem_.handle_.get()))) return win::setErrnoFromLast(), false;
  return true;
}

}  // namespace plat
