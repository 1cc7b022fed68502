// The Win32 layer reports failures as the POSIX one does, in errno: the
// callers compare the usual codes (EAGAIN, ETIMEDOUT, EINTR, ...) and log
// the number. Codes with a POSIX meaning are translated, the rest are kept
// as the system's own number, which is what a log line should show.
#ifndef ZEL_PLATFORM_WIN32_WIN_ERROR_H
#define ZEL_PLATFORM_WIN32_WIN_ERROR_H

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace plat::win32 {

inline int errnoOfWsa(int code) {
  switch (code) {
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEINTR: return EINTR;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEINVAL: return EINVAL;
    case WSAENOTCONN: return ENOTCONN;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAESHUTDOWN: return EPIPE;
    default: return code;
  }
}

inline int errnoOfWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION: return EAGAIN;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_TIMEOUT: return ETIMEDOUT;
    default: return static_cast<int>(code);
  }
}

// Sets errno from the last Winsock / Win32 error; returns false, for
// `return failWsa();`.
inline bool failWsa() {
  errno = errnoOfWsa(::WSAGetLastError());
  return false;
}
inline bool failWin32() {
  errno = errnoOfWin32(::GetLastError());
  return false;
}

inline SOCKET sock(int fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }
inline HANDLE handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
inline int fdOf(SOCKET s) { return static_cast<int>(static_cast<intptr_t>(s)); }
inline int fdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// Winsock, started once per process before the first socket.
void ensureWinsock();

// UTF-16 for the wide Win32 calls; paths and names are Shift_JIS (code
// page 932) in this system, whatever the machine's ANSI code page is.
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

}  // namespace plat::win32

#endif
