// Memory files on Windows: a temporary file that the system keeps in memory
// where it can (FILE_ATTRIBUTE_TEMPORARY) and deletes with its last handle.
// Reads and writes take explicit offsets, as the interface says. A
// descriptor cannot become another number on Windows, except the standard
// ones: replaceDescriptor sets those and fails (ENOSYS) for any other.
#include "plat_memfile.h"

#include <cerrno>

#include "win_util.h"

namespace plat {
namespace {

bool writeAt(HANDLE h, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD wrote = 0;
    if (!::WriteFile(h, data, chunk, &wrote, &ov)) return win::setErrnoFromLast(), false;
    data += wrote;
    n -= wrote;
    offset += wrote;
  }
  return true;
}

bool truncateAt(HANDLE h, uint64_t size) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) return win::setErrnoFromLast(), false;
  return true;
}

}  // namespace

bool memoryFile(const char* name, Fd& out) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(dir, win::widen(name).substr(0, 3).c_str(), 0, path) == 0)
    return win::setErrnoFromLast(), false;
  HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    win::setErrnoFromLast();
    ::DeleteFileW(path);
    return false;
  }
  out.reset(win::fromHandle(h));
  return true;
}

bool replaceFileContent(int fd, const void* data, size_t n) {
  const HANDLE h = win::toHandle(fd);
  return truncateAt(h, 0) && writeAt(h, static_cast<const char*>(data), n, 0);
}

bool rewindEmpty(int fd) {
  const HANDLE h = win::toHandle(fd);
  LARGE_INTEGER zero{};
  if (!truncateAt(h, 0)) return false;
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return win::setErrnoFromLast(), false;
  return true;
}

long readAt(int fd, void* data, size_t n, uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(win::toHandle(fd), data, want, &got, &ov)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    win::setErrnoFromLast();
    return -1;
  }
  return static_cast<long>(got);
}

bool replaceDescriptor(int fd, int target, bool closeOnExec) {
  static const DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (target < 0 || target > 2) {
    errno = ENOSYS;
    return false;
  }
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), win::toHandle(fd), ::GetCurrentProcess(), &dup, 0,
                         closeOnExec ? FALSE : TRUE, DUPLICATE_SAME_ACCESS))
    return win::setErrnoFromLast(), false;
  if (!::SetStdHandle(kStd[target], dup)) {
    ::CloseHandle(dup);
    return win::setErrnoFromLast(), false;
  }
  return true;
}

bool SharedArea::open(size_t) {
  errno = ENOSYS;
  return false;
}

SharedArea::~SharedArea() = default;

}  // namespace plat
