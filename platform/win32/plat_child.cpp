// Forked children do not exist on Windows: forkBoundChild fails with ENOSYS
// ("not on this platform"), so the code that runs a request in a forked
// child (the FastCGI gateway's request process) reports it cannot run. The
// socket pair, the environment and the working folder have their Windows
// forms.
#include "plat_child.h"

#include <winsock2.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat_net.h"
#include "win_error.h"
#include "win_util.h"

namespace plat {
namespace {

SOCKET socketOf(const Fd& fd) { return static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<intptr_t>(fd.get()))); }
int fdOf(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s)); }

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

// A connected pair of loopback TCP sockets. The accepted end is checked to
// be the connecting one, so no other local process can slip in between.
bool socketPair(Fd& a, Fd& b) {
  if (!win::ensureWinsock()) return win::setErrnoFrom(::WSAGetLastError()), false;
  Fd listener(fdOf(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  Fd client(fdOf(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!listener.valid() || !client.valid()) return win::setErrnoFrom(::WSAGetLastError()), false;
  BOOL exclusive = TRUE;
  ::setsockopt(socketOf(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(socketOf(listener), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(socketOf(listener), 1) != 0 ||
      ::getsockname(socketOf(listener), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(socketOf(client), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return win::setErrnoFrom(::WSAGetLastError()), false;
  sockaddr_in mine{};
  len = sizeof mine;
  if (::getsockname(socketOf(client), reinterpret_cast<sockaddr*>(&mine), &len) != 0)
    return win::setErrnoFrom(::WSAGetLastError()), false;
  for (int tries = 0; tries < 8; ++tries) {
    sockaddr_in from{};
    len = sizeof from;
    Fd server(fdOf(::accept(socketOf(listener), reinterpret_cast<sockaddr*>(&from), &len)));
    if (!server.valid()) return win::setErrnoFrom(::WSAGetLastError()), false;
    if (!sameAddress(from, mine)) continue;  // someone else's connection: dropped
    win32::noDelay(server.get());
    win32::noDelay(client.get());
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socketOf(server)), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socketOf(client)), HANDLE_FLAG_INHERIT, 0);
    a = std::move(client);
    b = std::move(server);
    return true;
  }
  errno = ECONNREFUSED;
  return false;
}

int forkBoundChild() {
  errno = ENOSYS;
  return -1;
}

void killChild(int) {}

bool waitChildEnd(int, ChildEnd&) {
  errno = ECHILD;
  return false;
}

// A Windows program inherits only the handles it is given (plat_process):
// there is nothing of a parent's to close.
void closeDescriptorsFrom(int) {}

// The C runtime opens them in text mode: "\n" would go out as "\r\n" and
// a form's "\r\n" would come in as "\n", changing its length.
void useBinaryStandardStreams() {
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

void clearEnvironment() {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return;
  std::vector<std::wstring> names;
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const wchar_t* eq = std::wcschr(p + 1, L'=');  // names like "=C:" start with '='
    if (eq != nullptr) names.emplace_back(p, static_cast<size_t>(eq - p));
  }
  ::FreeEnvironmentStringsW(block);
  for (const std::wstring& name : names) {
    if (!name.empty() && name[0] == L'=') continue;  // the system's per-drive folders
    ::_wputenv((name + L"=").c_str());
    ::SetEnvironmentVariableW(name.c_str(), nullptr);
  }
}

void replaceEnvironment(const std::vector<std::string>& entries) {
  clearEnvironment();
  for (const std::string& e : entries) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::wstring name = win::widen(e.substr(0, eq));
    const std::wstring value = win::widen(e.substr(eq + 1));
    ::_wputenv((name + L"=" + value).c_str());
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
}

// Only a forked child would take a descriptor so: none is sent, and a
// receive is a plain one.
int sendWithDescriptor(int, const void*, size_t, int) {
  errno = ENOSYS;
  return -1;
}

long receiveWithDescriptor(int socket, void* data, size_t n, Fd&) { return receiveSome(socket, data, n); }

bool openWorkingDir(Fd& out) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 2, buf);
  if (n == 0 || n >= MAX_PATH * 2) return win::setErrnoFromLast(), false;
  HANDLE h = ::CreateFileW(buf, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::setErrnoFromLast(), false;
  out.reset(win::fromHandle(h));
  return true;
}

bool returnToDir(const Fd& dir) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = ::GetFinalPathNameByHandleW(win::toHandle(dir.get()), buf, MAX_PATH * 2, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 2) return win::setErrnoFromLast(), false;
  if (!::SetCurrentDirectoryW(buf)) return win::setErrnoFromLast(), false;
  return true;
}

}  // namespace plat
