// A pipe has no half-close, and a socket's end cannot tell a peer that shut
// its sending side down from one that closed. So the two relays of a
// connection speak in frames on the pipe: a data frame (its length, then
// the bytes), "end" (the component shut its sending side down: the far
// component reads its end and may still answer) and "closed" (the
// component closed its socket, which the platform's close tells the bridge
// before the socket goes; unixPeerClosed answers true from then on).
// sockComSend's senders shut their side down and wait for the server's
// close as its word that it has acted; the escort tells a client that has
// gone from one that waits for its answer.
//
// A relay ends when its component has closed and the far one's "closed"
// (or the pipe's end: its process is gone) has come. Only then are the
// socket and the pipe closed, the pipe flushed first, so no close loses
// bytes or resets data that the component has not read.
#include "win_bridge.h"

#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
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

constexpr uint32_t kChunk = 64 * 1024;
constexpr uint32_t kEndFrame = 0xffffffffu;
constexpr uint32_t kClosedFrame = 0xfffffffeu;

class Event {
 public:
  Event() : h_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

struct Link {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  Fd relay;  // this process's end of the component's socket
  Event closed;  // set: the component has closed its end
  Event farGone;  // set: the far relay has said "closed", or the pipe ended
  uint32_t key = 0;
  uid_t peer = 0;
  std::atomic<int> running{2};
  std::atomic<bool> farEnded{false};
  [[nodiscard]] bool ok() const { return closed.get() != nullptr && farGone.get() != nullptr; }
  ~Link() {
    if (pipe == INVALID_HANDLE_VALUE) return;
    ::FlushFileBuffers(pipe);  // the far relay has read our last frame
    ::CloseHandle(pipe);
  }
};

std::mutex tableLock;
std::map<uint32_t, std::shared_ptr<Link>> links;  // by the component end's ports
std::map<int, std::weak_ptr<Link>> componentEnds;  // by the component's descriptor, once known
std::atomic<size_t> linkCount{0};
std::multiset<uint16_t> listenerPorts;

uint32_t keyOf(uint16_t ownPort, uint16_t peerPort) { return (uint32_t{ownPort} << 16) | peerPort; }

bool loopbackPort(const sockaddr_in& a, uint16_t& port) {
  if (a.sin_family != AF_INET || a.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  port = ntohs(a.sin_port);
  return true;
}

}  // namespace

bool ownLoopbackPort(int fd, uint16_t& port) {
  sockaddr_in a{};
  int len = sizeof a;
  return ::getsockname(sock(fd), reinterpret_cast<sockaddr*>(&a), &len) == 0 && loopbackPort(a, port);
}

namespace {

bool peerPort(int fd, uint16_t& port) {
  sockaddr_in a{};
  int len = sizeof a;
  return ::getpeername(sock(fd), reinterpret_cast<sockaddr*>(&a), &len) == 0 && loopbackPort(a, port);
}

// The key of a component's end, seen from that end.
bool endKey(int fd, uint32_t& key) {
  uint16_t own = 0, peer = 0;
  if (!ownLoopbackPort(fd, own) || !peerPort(fd, peer)) return false;
  key = keyOf(own, peer);
  return true;
}

void enter(const std::shared_ptr<Link>& link) {
  std::lock_guard<std::mutex> g(tableLock);
  links[link->key] = link;
  linkCount.store(links.size());
}

void leave(const std::shared_ptr<Link>& link) {
  std::shared_ptr<Link> gone;  // released outside the lock
  std::lock_guard<std::mutex> g(tableLock);
  auto it = links.find(link->key);
  if (it != links.end() && it->second == link) {
    gone = std::move(it->second);
    links.erase(it);
  }
  linkCount.store(links.size());
}

void finish(const std::shared_ptr<Link>& link) {
  if (link->running.fetch_sub(1) == 1) leave(link);
}

// The link of a component's end (noting its descriptor for the close), or
// null. Called with the table locked.
std::shared_ptr<Link> linkOfLocked(int fd, uint32_t key) {
  auto it = links.find(key);
  if (it == links.end()) return nullptr;
  componentEnds[fd] = it->second;
  return it->second;
}

// One overlapped transfer on the pipe, done whole (a read of a byte pipe
// may come in pieces). ERROR_SUCCESS or the system's error.
DWORD pipeAll(HANDLE pipe, HANDLE event, bool write, char* buf, DWORD n) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(pipe, buf, n, nullptr, &ov) : ::ReadFile(pipe, buf, n, nullptr, &ov);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return ::GetLastError();
    if (!::GetOverlappedResult(pipe, &ov, &done, TRUE)) return ::GetLastError();
    if (done == 0) return ERROR_BROKEN_PIPE;
    buf += done;
    n -= done;
  }
  return ERROR_SUCCESS;
}

// The component's bytes into the pipe as data frames, then "end" when it
// has shut its sending side down and "closed" once it has closed. The
// socket is read to its end even when the pipe has gone: closing it with
// data unread would reset the connection under the component.
void socketToPipe(std::shared_ptr<Link> link) {
  Event io;
  std::vector<char> buf(kChunk + 4);
  bool pipeOpen = io.get() != nullptr;
  auto frame = [&](uint32_t head, DWORD size) {
    std::memcpy(buf.data(), &head, 4);
    if (pipeOpen && pipeAll(link->pipe, io.get(), true, buf.data(), size + 4) != ERROR_SUCCESS) pipeOpen = false;
  };
  for (;;) {
    const int n = ::recv(sock(link->relay.get()), buf.data() + 4, static_cast<int>(kChunk), 0);
    if (n <= 0) break;
    frame(static_cast<uint32_t>(n), static_cast<DWORD>(n));
  }
  if (::WaitForSingleObject(link->closed.get(), 0) != WAIT_OBJECT_0) {
    frame(kEndFrame, 0);
    HANDLE either[2] = {link->closed.get(), link->farGone.get()};
    ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
  }
  frame(kClosedFrame, 0);
  finish(link);
}

// The pipe's frames to the component: its data, its end (the far component
// shut its sending side down) and the far relay's "closed".
void pipeToSocket(std::shared_ptr<Link> link) {
  Event io;
  std::vector<char> buf(kChunk);
  bool socketOpen = true, shut = false;
  while (io.get() != nullptr) {
    uint32_t head = 0;
    if (pipeAll(link->pipe, io.get(), false, reinterpret_cast<char*>(&head), 4) != ERROR_SUCCESS) break;
    if (head == kEndFrame) {
      shut = shut || ::shutdown(sock(link->relay.get()), SD_SEND) == 0;
      continue;
    }
    if (head == kClosedFrame || head > kChunk) break;
    if (pipeAll(link->pipe, io.get(), false, buf.data(), head) != ERROR_SUCCESS) break;
    if (socketOpen && plat::sendAll(link->relay.get(), buf.data(), head) != 0) socketOpen = false;
  }
  link->farEnded.store(true);  // before the component can see its end
  if (!shut) ::shutdown(sock(link->relay.get()), SD_SEND);
  ::SetEvent(link->farGone.get());
  finish(link);
}

// Null when its events cannot be made; the pipe is the caller's then.
std::shared_ptr<Link> newLink(HANDLE pipe, uid_t peer) {
  auto link = std::make_shared<Link>();
  if (!link->ok()) return nullptr;
  link->pipe = pipe;
  link->peer = peer;
  return link;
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
    // The other direction never ran: the far relay learns the end from
    // the pipe's close.
    ::CancelIoEx(link->pipe, nullptr);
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
  if (!tcpSocket(link->relay) || !bindLoopback(link->relay, 0) || !ownLoopbackPort(link->relay.get(), own)) return;
  noDelay(link->relay.get());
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
  if (!socketPair(mine, link->relay)) return false;
  if (!endKey(mine.get(), link->key)) return failWsa();
  enter(link);
  {
    std::lock_guard<std::mutex> g(tableLock);
    componentEnds[mine.get()] = link;
  }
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
  if (endKey(conn.get(), key)) {
    std::lock_guard<std::mutex> g(tableLock);
    if (std::shared_ptr<Link> link = linkOfLocked(conn.get(), key)) {
      uid = link->peer;
      farEnded = link->farEnded.load();
      return true;
    }
  }
  errno = EACCES;
  return false;
}

void componentClosing(int fd) {
  if (linkCount.load() == 0) return;
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = componentEnds.find(fd);
    if (it != componentEnds.end()) {
      link = it->second.lock();
      componentEnds.erase(it);
    }
  }
  uint32_t key = 0;
  if (link == nullptr && endKey(fd, key)) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = links.find(key);
    if (it != links.end()) link = it->second;
  }
  if (link != nullptr) ::SetEvent(link->closed.get());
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
  if (!ownLoopbackPort(s.get(), own)) return false;
  uint32_t key = 0;
  const bool keyed = endKey(s.get(), key);
  std::lock_guard<std::mutex> g(tableLock);
  return listenerPorts.count(own) != 0 || (keyed && linkOfLocked(s.get(), key) != nullptr);
}

}  // namespace plat::win32::bridge
