// What the Windows files of the platform layer share: handles kept in an
// int descriptor, texts in the system's wide form, the system error code as
// errno, and the security of the named objects.
#ifndef ZEL_PLATFORM_WIN32_WIN_UTIL_H
#define ZEL_PLATFORM_WIN32_WIN_UTIL_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::win {

// Kernel handles fit in 32 bits (the system keeps them so for 32-bit peers).
inline HANDLE toHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
inline int fromHandle(HANDLE h) {
  return h == nullptr || h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Narrow texts (paths, names) are in the ANSI code page, as the C runtime
// hands them over.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);
// The system's own texts are Shift_JIS (code page 932) whatever the machine's.
std::wstring widenSjis(std::string_view s);

// errno for a Windows error code (GetLastError), set and returned.
int setErrnoFrom(DWORD error);
inline int setErrnoFromLast() { return setErrnoFrom(::GetLastError()); }

// Security for the named objects of an installation: full access for this
// process's account, the administrators and the system account, nobody
// else. Owns the descriptor it builds.
class ObjectSecurity {
 public:
  // extraSddl: further access entries (SDDL), for an object others may use.
  explicit ObjectSecurity(std::wstring_view extraSddl = {});
  ~ObjectSecurity();
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;
  // nullptr when it could not be built: callers fail rather than create an
  // object open to everyone.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &sa_ : nullptr; }

 private:
  SECURITY_ATTRIBUTES sa_{};
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  bool ok_ = false;
};

// The name of the event that stands for the signal `what` ("stop",
// "reopen") to process pid: the Windows form of kill(pid, signal).
std::wstring processSignalName(std::string_view what, int pid);

// The name of the named pipe that stands for the file `path` below the
// installation: \\.\pipe\zel.<hash of the folder>.<file name>.
std::wstring pipeNameFor(const std::string& path);

// The SID of this process's account as a string ("S-1-5-21-..."); "" on failure.
std::wstring currentUserSid();

}  // namespace plat::win

#endif

namespace plat::win {

// Whether process pid runs as this process's account.
bool processIsOurAccount(DWORD pid);

// Called for every descriptor before it is closed: an accepted job pipe is
// disconnected first, since its listener holds the same pipe instance and
// the worker must see the end when the dispatcher closes the connection.
void pipeClosing(int fd);

// Called for every descriptor before it is closed: a local listener
// (plat_unix) stops serving its pipe when its socket closes.
void unixClosing(int fd);

// WSAStartup once per process (the count is never given back: sockets live
// until the process ends).
bool ensureWinsock();

}  // namespace plat::win
