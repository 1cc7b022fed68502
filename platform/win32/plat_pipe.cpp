// Job pipes on Windows: named pipes in message mode. The name is the
// installation-scoped form of the path (\\.\pipe\zel.<hash of the folder>.
// <file name>); the first instance is created with the objects' security
// descriptor, so only the service's account and the administrators can
// open it, and the two ends check that the other runs as this account.
//
// A listening end serves one connection, as each worker has a pipe of its
// own: accept waits for the client on that instance and hands out a second
// handle of it. All I/O is overlapped so every call keeps its time-out.
#include "plat_pipe.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

#include "win_util.h"

namespace plat {
namespace {

constexpr DWORD kPipeBuffer = 4096;

// Handles broken by pipeBreak where the system cannot end the connection
// (a client end): their calls end as a broken pipe from then on. And the
// connections pipeAccept handed out, disconnected when they are closed.
std::mutex brokenMutex;
std::set<int> broken;
std::set<int> accepted;

bool isBroken(int fd) {
  std::lock_guard<std::mutex> lock(brokenMutex);
  return broken.count(fd) != 0;
}

// A new pipe handle may reuse the number of a broken one that was closed.
void takeNew(Fd& out, HANDLE h) {
  out.reset(win::fromHandle(h));
  std::lock_guard<std::mutex> lock(brokenMutex);
  broken.erase(out.get());
}

class Overlapped {
 public:
  Overlapped() { ov_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (ov_.hEvent != nullptr) ::CloseHandle(ov_.hEvent);
  }
  OVERLAPPED* get() { return &ov_; }
  bool ok() const { return ov_.hEvent != nullptr; }
  // Completes an operation that went pending, within timeoutMs; on the
  // time-out it is cancelled and ERROR_TIMEOUT is the result.
  DWORD finish(HANDLE h, int timeoutMs, DWORD& bytes) {
    const DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (::WaitForSingleObject(ov_.hEvent, ms) == WAIT_TIMEOUT) {
      ::CancelIoEx(h, &ov_);
      if (!::GetOverlappedResult(h, &ov_, &bytes, TRUE)) {
        DWORD e = ::GetLastError();
        return e == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : e;
      }
      return ERROR_SUCCESS;  // completed just before the cancel
    }
    return ::GetOverlappedResult(h, &ov_, &bytes, FALSE) ? ERROR_SUCCESS : ::GetLastError();
  }

 private:
  OVERLAPPED ov_{};
};

// Starts and completes one overlapped operation.
template <typename Start>
DWORD runIo(HANDLE h, int timeoutMs, DWORD& bytes, Start start) {
  Overlapped ov;
  if (!ov.ok()) return ::GetLastError();
  bytes = 0;
  if (start(ov.get())) return ::GetOverlappedResult(h, ov.get(), &bytes, FALSE) ? ERROR_SUCCESS : ::GetLastError();
  DWORD e = ::GetLastError();
  if (e != ERROR_IO_PENDING) return e;
  return ov.finish(h, timeoutMs, bytes);
}

PipeResult resultOf(DWORD e, int fd) {
  switch (e) {
    case ERROR_SUCCESS: return PipeResult::kOk;
    case ERROR_TIMEOUT: errno = ETIMEDOUT; return PipeResult::kTimeout;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: errno = EPIPE; return PipeResult::kBroken;
    case ERROR_OPERATION_ABORTED:
      if (isBroken(fd)) {
        errno = EPIPE;
        return PipeResult::kBroken;
      }
      [[fallthrough]];
    default: win::setErrnoFrom(e); return PipeResult::kFailed;
  }
}

}  // namespace

bool pipeListen(const std::string& path, Fd& out) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) ::CreateDirectoryW(win::widen(path.substr(0, slash)).c_str(), nullptr);
  win::ObjectSecurity security;
  if (security.attributes() == nullptr) return win::setErrnoFromLast(), false;
  HANDLE h = ::CreateNamedPipeW(win::pipeNameFor(path).c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                1, kPipeBuffer, kPipeBuffer, 0, security.attributes());
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) {
      errno = EADDRINUSE;  // a live listener holds the name
      return false;
    }
    win::setErrnoFrom(e);
    return false;
  }
  takeNew(out, h);
  return true;
}

PipeResult pipeAccept(const Fd& listener, Fd& out, int timeoutMs) {
  const HANDLE h = win::toHandle(listener.get());
  const ULONGLONG deadline = timeoutMs < 0 ? 0 : ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      ULONGLONG now = ::GetTickCount64();
      left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    DWORD bytes = 0;
    DWORD e = runIo(h, left, bytes, [&](OVERLAPPED* ov) { return ::ConnectNamedPipe(h, ov) != FALSE; });
    if (e == ERROR_PIPE_CONNECTED) e = ERROR_SUCCESS;  // the client came before the wait
    if (e != ERROR_SUCCESS) return resultOf(e, listener.get());
    ULONG client = 0;
    if (::GetNamedPipeClientProcessId(h, &client) && win::processIsOurAccount(client)) {
      HANDLE dup = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
        win::setErrnoFromLast();
        return PipeResult::kFailed;
      }
      takeNew(out, dup);
      std::lock_guard<std::mutex> lock(brokenMutex);
      accepted.insert(out.get());
      return PipeResult::kOk;
    }
    ::DisconnectNamedPipe(h);  // another account's process: turned away
  }
}

bool pipeConnect(const std::string& path, Fd& out) {
  HANDLE h = ::CreateFileW(win::pipeNameFor(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (e == ERROR_PIPE_BUSY) {
      errno = ECONNREFUSED;
      return false;
    }
    win::setErrnoFrom(e);
    return false;
  }
  Fd pipe(win::fromHandle(h));
  DWORD mode = PIPE_READMODE_MESSAGE;
  ULONG server = 0;
  if (!::SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) return win::setErrnoFromLast(), false;
  if (!::GetNamedPipeServerProcessId(h, &server) || !win::processIsOurAccount(server)) {
    errno = EACCES;  // the listening end is not the installation's
    return false;
  }
  takeNew(out, reinterpret_cast<HANDLE>(static_cast<intptr_t>(pipe.release())));
  return true;
}

PipeResult pipeWrite(const Fd& pipe, const void* data, size_t n, int timeoutMs) {
  if (n == 0 || n > 0x7fffffff) {
    errno = EINVAL;
    return PipeResult::kFailed;
  }
  if (isBroken(pipe.get())) return resultOf(ERROR_BROKEN_PIPE, pipe.get());
  const HANDLE h = win::toHandle(pipe.get());
  DWORD bytes = 0;
  DWORD e = runIo(h, timeoutMs, bytes,
                  [&](OVERLAPPED* ov) { return ::WriteFile(h, data, static_cast<DWORD>(n), nullptr, ov) != FALSE; });
  if (e == ERROR_SUCCESS && bytes != n) {
    errno = EIO;
    return PipeResult::kFailed;
  }
  return resultOf(e, pipe.get());
}

PipeResult pipeRead(const Fd& pipe, void* buf, size_t cap, size_t& got, int timeoutMs) {
  if (isBroken(pipe.get())) return resultOf(ERROR_BROKEN_PIPE, pipe.get());
  const HANDLE h = win::toHandle(pipe.get());
  const DWORD want = cap > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(cap);
  DWORD bytes = 0;
  DWORD e = runIo(h, timeoutMs, bytes, [&](OVERLAPPED* ov) { return ::ReadFile(h, buf, want, nullptr, ov) != FALSE; });
  if (e == ERROR_MORE_DATA) {
    // Cut to cap: the rest of the message is read and dropped.
    std::vector<char> rest(kPipeBuffer);
    DWORD more = 0;
    DWORD r;
    do {
      r = runIo(h, timeoutMs, more, [&](OVERLAPPED* ov) {
        return ::ReadFile(h, rest.data(), static_cast<DWORD>(rest.size()), nullptr, ov) != FALSE;
      });
    } while (r == ERROR_MORE_DATA);
    e = ERROR_SUCCESS;
    bytes = want;
  }
  if (e == ERROR_SUCCESS && bytes == 0 && want > 0) e = ERROR_BROKEN_PIPE;  // an empty message is never sent
  if (e == ERROR_SUCCESS) got = bytes;
  return resultOf(e, pipe.get());
}

// FlushFileBuffers waits until the peer has read everything; the system
// gives that wait no time-out, so timeoutMs does not bound it here.
PipeResult pipeFlush(const Fd& pipe, int) {
  if (isBroken(pipe.get())) return resultOf(ERROR_BROKEN_PIPE, pipe.get());
  if (::FlushFileBuffers(win::toHandle(pipe.get()))) return PipeResult::kOk;
  return resultOf(::GetLastError(), pipe.get());
}

void pipeBreak(const Fd& pipe) {
  {
    std::lock_guard<std::mutex> lock(brokenMutex);
    broken.insert(pipe.get());
  }
  const HANDLE h = win::toHandle(pipe.get());
  ::DisconnectNamedPipe(h);  // the server end: the client reads the end too
  ::CancelIoEx(h, nullptr);  // waits of other threads on this handle end now
}

// The name of a pipe goes with its last handle: there is no file to remove.
void pipeRemove(const std::string&) {}

}  // namespace plat

namespace plat::win {

void pipeClosing(int fd) {
  bool wasAccepted;
  {
    std::lock_guard<std::mutex> lock(brokenMutex);
    broken.erase(fd);
    wasAccepted = accepted.erase(fd) != 0;
  }
  if (wasAccepted) ::DisconnectNamedPipe(toHandle(fd));
}

}  // namespace plat::win
