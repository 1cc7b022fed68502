// Files as Win32 handles. The mode bits of the POSIX interface have no
// meaning here: who may read a file follows the folder's access list, which
// setup gives the installation root.
#include "plat_file.h"

#include <cerrno>
#include <cstdint>

#include "plat_fd.h"
#include "win_error.h"

namespace plat {

using win32::fdOf;
using win32::handle;

namespace {

// 0, 1 and 2 name the standard streams, as they do on POSIX (no kernel
// handle has such a value: handles are multiples of four from 4 up).
HANDLE streamOr(int fd) {
  switch (fd) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return handle(fd);
  }
}

// Shared for reading and writing and for delete/rename, as POSIX files
// are: a log follower or a rotation never blocks the writer.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags, Fd& out) {
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::failWin32();
  out.reset(fdOf(h));
  return true;
}

bool readRest(int fd, size_t maxBytes, std::string& out) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle(fd), buf, sizeof buf, &n, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
      return win32::failWin32();
    }
    if (n == 0) return true;
    if (out.size() + n > maxBytes) {
      errno = EFBIG;
      return false;
    }
    out.append(buf, n);
  }
}

bool regularFile(HANDLE h, uint64_t& size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

}  // namespace

bool openForAppend(const std::string& path, unsigned, Fd& out) {
  return openHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, 0, out);
}

bool openForRead(const std::string& path, Fd& out) {
  return openHandle(path, GENERIC_READ, OPEN_EXISTING, 0, out);
}

long readSome(const Fd& file, void* data, size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(n);
  if (!::ReadFile(streamOr(file.get()), data, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer has gone: the end
    win32::failWin32();
    return -1;
  }
  return static_cast<long>(got);
}

bool openForWrite(const std::string& path, WriteStart start, unsigned mode, Fd& out) {
  if (start == WriteStart::kAppend) return openForAppend(path, mode, out);
  return openHandle(path, GENERIC_WRITE, CREATE_ALWAYS, 0, out);
}

bool openNullInput(Fd& out) { return openHandle("NUL", GENERIC_READ, OPEN_EXISTING, 0, out); }

OpenInFolder openInFolderForAppend(const std::string& folder, const std::string& name, Fd& out) {
  if (name.find_first_of("\\/:") != std::string::npos) return OpenInFolder::kRefused;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link put in the file's place is opened
  // as itself, and refused below, never followed.
  Fd fd;
  if (!openHandle(folder + "\\" + name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS,
                  FILE_FLAG_OPEN_REPARSE_POINT, fd)) {
    return OpenInFolder::kFailed;
  }
  uint64_t size = 0;
  if (!regularFile(handle(fd.get()), size)) return OpenInFolder::kRefused;
  out = std::move(fd);
  return OpenInFolder::kOpened;
}

LockedRead readRegularFileLocked(const std::string& path, size_t maxBytes, std::string& out) {
  Fd fd;
  if (!openHandle(path, GENERIC_READ, OPEN_EXISTING, 0, fd)) return LockedRead::kOpenFailed;
  // A shared lock over the whole file: a writer that holds it exclusively
  // (replacing the contents) makes this read fail rather than see half.
  OVERLAPPED at{};
  if (!::LockFileEx(handle(fd.get()), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    win32::failWin32();
    return LockedRead::kOpenFailed;
  }
  uint64_t size = 0;
  if (!regularFile(handle(fd.get()), size)) return LockedRead::kNotRegular;
  if (size > maxBytes) return LockedRead::kTooLarge;
  const size_t n = static_cast<size_t>(size);
  out.assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    long r = readSome(fd, &out[got], n - got);
    if (r <= 0) return LockedRead::kReadFailed;
    got += static_cast<size_t>(r);
  }
  return LockedRead::kDone;  // closing the handle releases the lock
}

bool closeChecked(Fd& file) {
  HANDLE h = handle(file.release());
  return ::CloseHandle(h) ? true : win32::failWin32();
}

int writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  HANDLE h = streamOr(fd);
  while (n > 0) {
    DWORD w = 0;
    const DWORD want = n > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(n);
    if (!::WriteFile(h, p, want, &w, nullptr)) {
      win32::failWin32();
      return -1;
    }
    p += w;
    n -= w;
  }
  return 0;
}

namespace {

// Writes the temporary beside path through `fill` and moves it over path
// (MoveFileEx with MOVEFILE_REPLACE_EXISTING: readers see the old file or
// the new one, never a part).
template <typename Fill>
ReplaceResult replaceThrough(const std::string& path, Durability durability, Fill fill) {
  const std::string tmp = path + ".tmp." + std::to_string(::GetCurrentProcessId());
  Fd fd;
  if (!openHandle(tmp, GENERIC_WRITE, CREATE_ALWAYS, 0, fd)) return ReplaceResult::kCreateFailed;
  bool ok = fill(fd.get()) && (durability == Durability::kPlain || ::FlushFileBuffers(handle(fd.get())));
  if (!ok) win32::failWin32();
  int err = errno;
  ok = closeChecked(fd) && ok;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durability == Durability::kDurable ? MOVEFILE_WRITE_THROUGH : 0);
  if (ok && ::MoveFileExW(win::widen(tmp).c_str(), win::widen(path).c_str(), flags)) return ReplaceResult::kDone;
  if (ok) {
    win32::failWin32();
    err = errno;
  }
  ::DeleteFileW(win::widen(tmp).c_str());
  errno = err;
  return ReplaceResult::kWriteFailed;
}

}  // namespace

ReplaceResult replaceFile(const std::string& path, std::string_view bytes, unsigned, Durability durability) {
  return replaceThrough(path, durability, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()) == 0; });
}

bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
  return replaceFile(path, bytes, mode) == ReplaceResult::kDone;
}

bool copyFileReplacing(const std::string& from, const std::string& to) {
  Fd in;
  if (!openForRead(from, in)) return false;
  auto copy = [&](int out) {
    char buf[65536];
    for (;;) {
      long n = readSome(in, buf, sizeof buf);
      if (n < 0) return false;
      if (n == 0) return true;
      if (writeAll(out, buf, static_cast<size_t>(n)) != 0) return false;
    }
  };
  return replaceThrough(to, Durability::kPlain, copy) == ReplaceResult::kDone;
}

bool readFileBounded(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  Fd fd;
  if (!openForRead(path, fd)) return false;
  return readRest(fd.get(), maxBytes, out);
}

bool readFileTail(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  Fd fd;
  if (!openForRead(path, fd)) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle(fd.get()), &size)) return win32::failWin32();
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    LARGE_INTEGER to;
    to.QuadPart = size.QuadPart - static_cast<LONGLONG>(maxBytes);
    if (!::SetFilePointerEx(handle(fd.get()), to, nullptr, FILE_BEGIN)) return win32::failWin32();
  }
  // The file may grow while it is read: keep the last maxBytes.
  if (!readRest(fd.get(), SIZE_MAX, out)) return false;
  if (out.size() > maxBytes) out.erase(0, out.size() - maxBytes);
  return true;
}

bool removeFile(const std::string& path) {
  if (::DeleteFileW(win::widen(path).c_str())) return true;
  const DWORD e = ::GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
  return win32::failWin32();
}

bool fileVersion(const std::string& path, FileVersion& out) {
  Fd file;
  // No access asked: only the file's attributes are read.
  if (!openHandle(path, 0, OPEN_EXISTING, 0, file)) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle(file.get()), &info)) return win32::failWin32();
  out.device = info.dwVolumeSerialNumber;
  out.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  const uint64_t steps =  // of 100 ns
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  out.changedNs = static_cast<int64_t>(steps) * 100;
  return true;
}

}  // namespace plat
