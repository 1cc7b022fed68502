#include "plat_fd.h"

#include "win_error.h"

namespace plat {

namespace win32 {

void ensureWinsock() {
  // Never cleaned up: sockets live until the process ends.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace win32

// A SOCKET answers getsockopt; anything else is a kernel handle. Both come
// from the process's one handle table, so the two never share a value.
void closeDescriptor(int fd) {
  const SOCKET s = win32::sock(fd);
  int type = 0;
  int len = sizeof type;
  if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0) {
    ::closesocket(s);
  } else {
    ::CloseHandle(win32::handle(fd));
  }
}

}  // namespace plat
