// The local sockets beside the ports on Windows: a named pipe per socket
// path (win::pipeNameFor), whose ends know each other's process
// (GetNamedPipeClientProcessId / GetNamedPipeServerProcessId) and so the
// account from its token, at once, as SO_PEERCRED does on Linux. The
// components poll sockets, so every pipe connection reaches them as a
// loopback TCP socket relayed to the pipe (win_bridge.h).
//
// The listener a server gets is a socket of this process on an internal
// port (127.0.0.1, chosen by the system); a thread serves the pipe and
// connects each client to it. Anything else that dials that port has no
// entry in the bridge's table: its peer is unknown (EACCES) and the
// server's admission refuses it.
#include "plat_unix.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plat_net.h"
#include "plat_time.h"
#include "win_bridge.h"
#include "win_sid.h"

namespace plat {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// Instances of a served name that wait for clients at once.
constexpr size_t kWaitingInstances = 8;
// A file mode's "others" read and write, for a pipe: read, write and the
// handle state, but never FILE_CREATE_PIPE_INSTANCE (another account could
// serve the name then).
constexpr wchar_t kOthersRw[] = L"(A;;0x12018b;;;BU)";

// The pipe side of one listener.
struct PipeServer {
  std::wstring name;
  std::unique_ptr<win::ObjectSecurity> security;
  HANDLE stop = nullptr;  // set: no more clients
  HANDLE done = nullptr;  // set: the name is given back
  HANDLE claim = nullptr;  // held while the name is served
  uint16_t port = 0;
  ~PipeServer() {
    if (claim != nullptr) ::CloseHandle(claim);
    if (stop != nullptr) ::CloseHandle(stop);
    if (done != nullptr) ::CloseHandle(done);
  }
};

std::mutex serversLock;
std::map<int, std::shared_ptr<PipeServer>> servers;  // by the listener socket
std::atomic<int> serverCount{0};

HANDLE newInstance(PipeServer& s) {
  return ::CreateNamedPipeW(s.name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, s.security->attributes());
}

// The named event whose holder serves the pipe `name`.
std::wstring claimName(const std::wstring& name) { return L"Global\\" + name.substr(name.rfind(L'\\') + 1); }

// One pipe instance that waits for a client (an overlapped connect).
struct WaitingInstance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;  // the connect's, manual reset
  OVERLAPPED ov{};
  bool pending = false;  // the connect waits
  bool connected = false;  // a client came: to be served
};

// Starts waiting on `w`'s instance, making one when it has none: the
// connect is pending then, or a client has come already. False when no
// instance can wait now (none can be made, or the connect failed: the
// instance is given up and a new one made on the next try).
bool arm(PipeServer& s, WaitingInstance& w) {
  if (w.pipe == INVALID_HANDLE_VALUE) w.pipe = newInstance(s);
  if (w.pipe == INVALID_HANDLE_VALUE) return false;
  w.ov = OVERLAPPED{};
  w.ov.hEvent = w.event;
  ::ResetEvent(w.event);  // set by the last connect
  const DWORD e = ::ConnectNamedPipe(w.pipe, &w.ov) ? ERROR_PIPE_CONNECTED : ::GetLastError();
  if (e == ERROR_IO_PENDING) return w.pending = true;
  if (e == ERROR_PIPE_CONNECTED) return w.connected = true;  // the client came before the wait
  ::CloseHandle(w.pipe);  // e.g. a client that came and went
  w.pipe = INVALID_HANDLE_VALUE;
  return false;
}

// A connected instance goes to a relay with its client's account, or is
// dropped when that is unknown; either way the slot waits again.
void serve(PipeServer& s, WaitingInstance& w) {
  w.connected = false;
  ULONG pid = 0;
  uid_t client = 0;
  if (::GetNamedPipeClientProcessId(w.pipe, &pid) && pid != 0 && win32::processUserOf(pid, client)) {
    win32::bridge::serveClient(w.pipe, s.port, client);
    w.pipe = INVALID_HANDLE_VALUE;
  } else {
    ::DisconnectNamedPipe(w.pipe);
  }
}

// Several instances wait at once, each with its connect pending, so clients
// that arrive together each find one: Windows turns a client away (busy)
// only while none waits, and one client's account lookup does not hold the
// next. A slot that cannot wait is tried again every 100 ms.
void servePipe(std::shared_ptr<PipeServer> s, std::vector<HANDLE> first) {
  std::array<WaitingInstance, kWaitingInstances> slots;
  bool ready = true;
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].pipe = i < first.size() ? first[i] : INVALID_HANDLE_VALUE;
    slots[i].event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ready = ready && slots[i].event != nullptr;
  }
  while (ready) {
    bool retry = false;
    std::array<HANDLE, kWaitingInstances + 1> events;
    std::array<WaitingInstance*, kWaitingInstances> waiting;
    DWORD n = 0;
    for (WaitingInstance& w : slots) {
      while (!w.pending) {
        if (w.connected) {
          serve(*s, w);
        } else if (!arm(*s, w)) {
          retry = true;
          break;
        }
      }
      if (w.pending) waiting[n] = &w, events[n++] = w.event;
    }
    events[n] = s->stop;
    const DWORD r = ::WaitForMultipleObjects(n + 1, events.data(), FALSE, retry ? 100 : INFINITE);
    if (r == WAIT_TIMEOUT) continue;
    if (r >= WAIT_OBJECT_0 + n) break;  // stopped (or the wait failed)
    WaitingInstance& w = *waiting[r - WAIT_OBJECT_0];
    DWORD bytes = 0;
    w.pending = false;
    if (::GetOverlappedResult(w.pipe, &w.ov, &bytes, FALSE)) {
      w.connected = true;
    } else {
      ::DisconnectNamedPipe(w.pipe);
    }
  }
  // Clients that connect while the server stops are let go, as those of a
  // Unix listener whose file is gone.
  for (WaitingInstance& w : slots) {
    if (w.pending) {
      ::CancelIoEx(w.pipe, &w.ov);
      DWORD bytes = 0;
      (void)::GetOverlappedResult(w.pipe, &w.ov, &bytes, TRUE);
    }
    if (w.pipe != INVALID_HANDLE_VALUE) ::CloseHandle(w.pipe);
    if (w.event != nullptr) ::CloseHandle(w.event);
  }
  ::CloseHandle(s->claim);
  s->claim = nullptr;
  ::SetEvent(s->done);
}

std::shared_ptr<PipeServer> takeServer(int listener) {
  std::lock_guard<std::mutex> g(serversLock);
  auto it = servers.find(listener);
  if (it == servers.end()) return nullptr;
  std::shared_ptr<PipeServer> s = std::move(it->second);
  servers.erase(it);
  serverCount.fetch_sub(1);
  return s;
}

// Returns once the waiting instances are closed, so a server started next
// (or this one again) can take the name; connections go on.
void stopServing(const std::shared_ptr<PipeServer>& s) {
  if (s == nullptr) return;
  ::SetEvent(s->stop);
  ::WaitForSingleObject(s->done, 2000);
}

}  // namespace

// The group has no Windows form here: the mode's "others" bits say whether
// other local accounts may open the pipe.
bool unixListen(const char* path, mode_t mode, gid_t, int backlog, Fd& out) {
  auto s = std::make_shared<PipeServer>();
  s->name = win::pipeNameFor(path != nullptr ? path : "");
  s->security = std::make_unique<win::ObjectSecurity>((mode & 0006) != 0 ? kOthersRw : L"");
  s->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s->security->attributes() == nullptr || s->stop == nullptr || s->done == nullptr) return win32::failWin32();
  Fd listener;
  if (!tcpSocket(listener) || !bindLoopback(listener, 0)) return false;
  win32::noDelay(listener.get());  // for the relays' small writes
  if (!listenOn(listener, backlog)) return false;
  if (!win32::bridge::ownLoopbackPort(listener.get(), s->port)) return win32::failWsa();
  // Who serves the name is a named event's creator (the event goes with its
  // process), not the pipe's first instance: Wine does not refuse a first
  // instance of a name already served, and on Windows the connections of a
  // server that stopped would keep the name from the next one. A pipe
  // instance of another account's is no danger: clients check the account
  // of the process that serves them.
  s->claim = ::CreateEventW(s->security->attributes(), TRUE, FALSE, claimName(s->name).c_str());
  const DWORD claimed = ::GetLastError();
  if (s->claim == nullptr && claimed != ERROR_ACCESS_DENIED) return win::setErrnoFrom(claimed), false;
  if (s->claim == nullptr || claimed == ERROR_ALREADY_EXISTS) {
    errno = EADDRINUSE;  // a live server holds the name
    return false;
  }
  // Made here, so a client that dials once this returns finds them.
  std::vector<HANDLE> first;
  while (first.size() < kWaitingInstances) {
    HANDLE h = newInstance(*s);
    if (h == INVALID_HANDLE_VALUE) break;
    first.push_back(h);
  }
  if (first.empty()) return win32::failWin32();
  win32::bridge::addListenerPort(s->port);
  {
    std::lock_guard<std::mutex> g(serversLock);
    servers[listener.get()] = s;
    serverCount.fetch_add(1);
  }
  try {
    std::thread(servePipe, s, first).detach();
  } catch (...) {
    for (HANDLE h : first) ::CloseHandle(h);
    (void)takeServer(listener.get());
    win32::bridge::removeListenerPort(s->port);
    errno = EAGAIN;
    return false;
  }
  out = std::move(listener);
  return true;
}

// The name goes with the last handle: no file to remove. The pipe stops
// taking clients, so a server that starts next can have the name.
void unixUnlinkListener(const char* path) {
  const std::wstring name = win::pipeNameFor(path != nullptr ? path : "");
  std::shared_ptr<PipeServer> s;
  {
    std::lock_guard<std::mutex> g(serversLock);
    for (auto& [fd, server] : servers) {
      if (server->name == name) s = server;
    }
  }
  stopServing(s);
}

bool unixConnectWithin(const char* path, int timeoutMs, Fd& out) {
  const std::wstring name = win::pipeNameFor(path != nullptr ? path : "");
  const int64_t deadline = monotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  HANDLE pipe;
  for (;;) {
    pipe = ::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                         nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD e = ::GetLastError();
    if (e != ERROR_PIPE_BUSY) return win::setErrnoFrom(e), false;  // ENOENT: no server
    // Instances whose connections go on, but no server that takes more.
    HANDLE claim = ::OpenEventW(SYNCHRONIZE, FALSE, claimName(name).c_str());
    if (claim == nullptr) {
      errno = ECONNREFUSED;
      return false;
    }
    ::CloseHandle(claim);
    // Every waiting instance taken: the server makes more as it serves them.
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left < 50 ? left : 50));
  }
  ULONG pid = 0;
  uid_t server = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid) || !win32::processUserOf(pid, server)) {
    ::CloseHandle(pipe);
    errno = EACCES;  // a listener whose account cannot be known is not believed
    return false;
  }
  return win32::bridge::attachClient(pipe, server, out);
}

bool unixPeerUid(const Fd& conn, uid_t& out) {
  bool farEnded = false;
  return win32::bridge::peerOf(conn, out, farEnded);
}

// The far component has closed (or its process is gone); one that only shut
// its sending side down has not. A connection unknown to the bridge counts
// as closed.
bool unixPeerClosed(const Fd& conn) {
  uid_t uid = 0;
  bool farEnded = false;
  return !win32::bridge::peerOf(conn, uid, farEnded) || farEnded;
}

bool isUnixSocket(const Fd& sock) { return win32::bridge::isBridged(sock); }

}  // namespace plat

namespace plat::win {

void unixClosing(int fd) {
  win32::bridge::componentClosing(fd);
  if (serverCount.load() == 0) return;
  std::shared_ptr<PipeServer> s = takeServer(fd);
  if (s == nullptr) return;
  win32::bridge::removeListenerPort(s->port);
  stopServing(s);
}

}  // namespace plat::win
