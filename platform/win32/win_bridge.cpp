// A pipe has no half-close: either end closing ends both directions. So a
// component that ends its sending side (closes, or only shuts it down) ends
// the connection: what it wrote is read at the far end first (the pipe is
// flushed), then both ends see the end. No client of these sockets shuts
// its sending side down and waits on; they send a whole message and read
// the answer, or close.
//
// Every relay ends when both its directions have: the component's socket
// has given its end, and the pipe has (the far end closed, or this side
// stopped it). Only then are the socket and the pipe closed and the table
// entry removed, so a close never resets data the component has not read.
#include "win_bridge.h"

#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "plat_child.h"
#include "plat_net.h"

namespace plat::win32::bridge {

namespace {

constexpr size_t kChunk = 64 * 1024;

struct Link {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  Fd relay;  // this process's end of the component's socket
  HANDLE stop = nullptr;  // set: the pipe side ends now
  uint32_t key = 0;
  uid_t peer = 0;
  std::atomic<int> running{2};
  std::atomic<bool> farEnded{false};
  ~Link() {
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    if (stop != nullptr) ::CloseHandle(stop);
  }
};

std::mutex tableLock;
std::map<uint32_t, std::shared_ptr<Link>> links;  // by the component end's ports
std::multiset<uint16_t> listenerPorts;

uint32_t keyOf(uint16_t ownPort, uint16_t peerPort) { return (uint32_t{ownPort} << 16) | peerPort; }

bool loopbackPort(const sockaddr_in& a, uint16_t& port) {
  if (a.sin_family != AF_INET || a.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  port = ntohs(a.sin_port);
  return true;
}

bool ownPort(const Fd& s, uint16_t& port) {
  sockaddr_in a{};
  int len = sizeof a;
  return ::getsockname(sock(s.get()), reinterpret_cast<sockaddr*>(&a), &len) == 0 && loopbackPort(a, port);
}

bool peerPort(const Fd& s, uint16_t& port) {
  sockaddr_in a{};
  int len = sizeof a;
  return ::getpeername(sock(s.get()), reinterpret_cast<sockaddr*>(&a), &len) == 0 && loopbackPort(a, port);
}

// The key of a component's end, seen from that end.
bool endKey(const Fd& s, uint32_t& key) {
  uint16_t own = 0, peer = 0;
  if (!ownPort(s, own) || !peerPort(s, peer)) return false;
  key = keyOf(own, peer);
  return true;
}

void noDelay(const Fd& s) {
  BOOL on = TRUE;
  ::setsockopt(sock(s.get()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void enter(const std::shared_ptr<Link>& link) {
  std::lock_guard<std::mutex> g(tableLock);
  links[link->key] = link;
}

void leave(const std::shared_ptr<Link>& link) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = links.find(link->key);
  if (it != links.end() && it->second == link) links.erase(it);
}

void finish(const std::shared_ptr<Link>& link) {
  if (link->running.fetch_sub(1) == 1) leave(link);
}

// One overlapped transfer on the pipe; `stop` (optional) cancels it.
// ERROR_SUCCESS or the system's error (ERROR_OPERATION_ABORTED: stopped).
DWORD pipeIo(HANDLE pipe, HANDLE event, HANDLE stop, bool write, char* buf, DWORD n, DWORD& done) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  done = 0;
  const BOOL ok = write ? ::WriteFile(pipe, buf, n, nullptr, &ov) : ::ReadFile(pipe, buf, n, nullptr, &ov);
  if (!ok) {
    const DWORD e = ::GetLastError();
    if (e != ERROR_IO_PENDING) return e;
    if (stop != nullptr) {
      HANDLE both[2] = {event, stop};
      if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) ::CancelIoEx(pipe, &ov);
    }
  }
  return ::GetOverlappedResult(pipe, &ov, &done, TRUE) ? ERROR_SUCCESS : ::GetLastError();
}

bool sendAll(const Fd& s, const char* p, size_t n) {
  while (n > 0) {
    const int r = ::send(sock(s.get()), p, static_cast<int>(n), 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The component's bytes into the pipe. A pipe the far end closed is left
// alone, but the socket is still read to its end: closing it with data
// unread would reset the connection under the component.
void socketToPipe(std::shared_ptr<Link> link) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<char> buf(kChunk);
  bool pipeOpen = event != nullptr;
  for (;;) {
    const int n = ::recv(sock(link->relay.get()), buf.data(), static_cast<int>(buf.size()), 0);
    if (n <= 0) break;
    for (DWORD off = 0; pipeOpen && off < static_cast<DWORD>(n);) {
      DWORD done = 0;
      if (pipeIo(link->pipe, event, nullptr, true, buf.data() + off, static_cast<DWORD>(n) - off, done) !=
              ERROR_SUCCESS ||
          done == 0) {
        pipeOpen = false;
      }
      off += done;
    }
  }
  if (pipeOpen) ::FlushFileBuffers(link->pipe);  // the far end has read it all
  if (event != nullptr) ::CloseHandle(event);
  ::SetEvent(link->stop);
  finish(link);
}

// The pipe's bytes to the component, until the far end closes or this side
// stops; then the component reads its end.
void pipeToSocket(std::shared_ptr<Link> link) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<char> buf(kChunk);
  bool socketOpen = true;
  DWORD e = event != nullptr ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED;
  while (e == ERROR_SUCCESS) {
    DWORD got = 0;
    e = pipeIo(link->pipe, event, link->stop, false, buf.data(), static_cast<DWORD>(buf.size()), got);
    if (e == ERROR_SUCCESS && got == 0) e = ERROR_BROKEN_PIPE;
    if (e == ERROR_SUCCESS && socketOpen && !sendAll(link->relay, buf.data(), got)) socketOpen = false;
  }
  if (e != ERROR_OPERATION_ABORTED) link->farEnded.store(true);  // before the component can see its end
  ::shutdown(sock(link->relay.get()), SD_SEND);
  if (event != nullptr) ::CloseHandle(event);
  finish(link);
}

std::shared_ptr<Link> newLink(HANDLE pipe, uid_t peer) {
  auto link = std::make_shared<Link>();
  link->pipe = pipe;
  link->peer = peer;
  link->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return link->stop != nullptr ? link : nullptr;
}

bool run(const std::shared_ptr<Link>& link) {
  try {
    std::thread(pipeToSocket, link).detach();
  } catch (...) {
    return false;
  }
  try {
    std::thread(socketToPipe, link).detach();
  } catch (...) {
    ::SetEvent(link->stop);  // the other direction ends; this one never ran
    finish(link);
  }
  return true;
}

void connectAndRelay(HANDLE pipe, uint16_t listenerPort, uid_t client) {
  std::shared_ptr<Link> link = newLink(pipe, client);
  if (link == nullptr) {
    ::CloseHandle(pipe);
    return;
  }
  uint16_t own = 0;
  // Bound first: the entry is there before the component can accept.
  if (!tcpSocket(link->relay) || !bindLoopback(link->relay, 0) || !ownPort(link->relay, own)) return;
  noDelay(link->relay);
  link->key = keyOf(listenerPort, own);
  enter(link);
  if (!connectLoopback(link->relay, listenerPort) || !run(link)) leave(link);
}

}  // namespace

void serveClient(HANDLE pipe, uint16_t listenerPort, uid_t client) {
  try {
    std::thread(connectAndRelay, pipe, listenerPort, client).detach();
  } catch (...) {
    ::CloseHandle(pipe);
  }
}

bool attachClient(HANDLE pipe, uid_t server, Fd& out) {
  std::shared_ptr<Link> link = newLink(pipe, server);
  if (link == nullptr) {
    ::CloseHandle(pipe);
    return failWin32();
  }
  Fd mine;
  if (!socketPair(mine, link->relay) || !endKey(mine, link->key)) return false;
  enter(link);
  if (!run(link)) {
    leave(link);
    errno = EAGAIN;
    return false;
  }
  out = std::move(mine);
  return true;
}

bool peerOf(const Fd& conn, uid_t& uid, bool& farEnded) {
  uint32_t key = 0;
  if (endKey(conn, key)) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = links.find(key);
    if (it != links.end()) {
      uid = it->second->peer;
      farEnded = it->second->farEnded.load();
      return true;
    }
  }
  errno = EACCES;
  return false;
}

void addListenerPort(uint16_t port) {
  std::lock_guard<std::mutex> g(tableLock);
  listenerPorts.insert(port);
}

void removeListenerPort(uint16_t port) {
  std::lock_guard<std::mutex> g(tableLock);
  auto it = listenerPorts.find(port);
  if (it != listenerPorts.end()) listenerPorts.erase(it);
}

bool isBridged(const Fd& s) {
  uint16_t own = 0;
  if (!ownPort(s, own)) return false;
  uint32_t key = 0;
  const bool keyed = endKey(s, key);
  std::lock_guard<std::mutex> g(tableLock);
  return listenerPorts.count(own) != 0 || (keyed && links.count(key) != 0);
}

}  // namespace plat::win32::bridge
