#include "plat_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <pwd.h>

#include "plat_net.h"
#include "plat_time.h"

namespace plat {

namespace {

// TCP states as the kernel numbers them in sock_diag and /proc/net/tcp.
constexpr unsigned kTcpSynRecv = 3;
constexpr unsigned kTcpTimeWait = 6;
constexpr unsigned kTcpClose = 7;
constexpr unsigned kTcpCloseWait = 8;
constexpr unsigned kTcpLastAck = 9;
constexpr unsigned kTcpListen = 10;
constexpr unsigned kTcpClosing = 11;
constexpr unsigned kTcpNewSynRecv = 12;
// The timer kind that sock_diag and /proc/net/tcp show for time-wait entries.
constexpr unsigned kTimeWaitTimer = 3;
// The account root gives the probe's listener (nobody on Debian).
constexpr uid_t kProbeAccount = 65534;

struct Ends {
  sockaddr_in local{};
  sockaddr_in remote{};
};

bool endsOf(const Fd& conn, Ends& e) {
  socklen_t len = sizeof e.local;
  if (::getsockname(conn.get(), reinterpret_cast<sockaddr*>(&e.local), &len) != 0) return false;
  len = sizeof e.remote;
  if (::getpeername(conn.get(), reinterpret_cast<sockaddr*>(&e.remote), &len) != 0) return false;
  if (e.local.sin_family != AF_INET || e.remote.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  return true;
}

// Asks for the one socket whose own end is e.remote and whose peer is
// e.local: for our connection, the socket of the process at the other side.
// False (errno ENOENT: no such socket) when the kernel gives no answer.
bool diagQuery(const Ends& e, inet_diag_msg& out) {
  // One netlink socket for the process, kept: opening one costs more than
  // the lookup itself. Requests and answers alternate strictly on it, under
  // the lock. Not thread_local: a dynamic TLS block in a module that the
  // gateway loads with dlopen trips the leak checker of the sanitizer build.
  static std::mutex lock;
  static Fd nl;
  std::lock_guard<std::mutex> guard(lock);
  if (!nl.valid()) {
    nl.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl.valid()) return false;
  }

  struct {
    nlmsghdr hdr;
    inet_diag_req_v2 req;
  } msg{};
  msg.hdr.nlmsg_len = sizeof msg;
  msg.hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.hdr.nlmsg_flags = NLM_F_REQUEST;
  msg.hdr.nlmsg_seq = 1;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = e.remote.sin_port;
  msg.req.id.idiag_dport = e.local.sin_port;
  msg.req.id.idiag_src[0] = e.remote.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = e.local.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof msg)) return false;

  alignas(nlmsghdr) char buf[1024];
  ssize_t n;
  do {
    n = ::recv(nl.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    nl.reset();  // a fresh socket next time rather than a half-read one
    return false;
  }
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) {
    errno = EPROTO;
    return false;
  }
  if (h->nlmsg_type == NLMSG_ERROR) {
    auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
    errno = err->error ? -err->error : EPROTO;
    return false;
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    errno = EPROTO;
    return false;
  }
  out = *static_cast<inet_diag_msg*>(NLMSG_DATA(h));
  return true;
}

// The peer's socket of our connection: its owner and inode, 0 for a socket
// no process holds: one a server has not taken with accept() yet, or one
// closed while its end is still sent (orphaned).
bool lookupByDiag(const Ends& e, uid_t& out, uint32_t& inode) {
  inet_diag_msg d;
  if (!diagQuery(e, d)) return false;
  // Time-wait and half-open entries are not full sockets and report uid 0:
  // never take that for root. A closed socket in FIN_WAIT2 is kept as such
  // an entry too and shows state FIN_WAIT2; the time-wait timer tells it.
  if (d.idiag_timer == kTimeWaitTimer || d.idiag_state == kTcpTimeWait || d.idiag_state == kTcpSynRecv ||
      d.idiag_state == kTcpNewSynRecv) {
    errno = EAGAIN;
    return false;
  }
  out = d.idiag_uid;
  inode = d.idiag_inode;
  return true;
}

// Probes once whether this kernel names the real owner of a socket that no
// process holds. Older kernels (6.1 of Debian 12, for one) report root for
// every such socket, whoever made it; newer ones report its owner. The probe: a listener on an
// ephemeral loopback port, given to another account when we are root, and a
// connection to it left unaccepted, whose server end is then looked up.
bool probeUnheldOwnerNamed() {
  Fd listener, client;
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (!tcpSocket(listener) || !bindLoopback(listener, 0) || !listenOn(listener, 1) ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return false;
  }
  uid_t owner = ::geteuid();
  if (owner == 0) {
    owner = kProbeAccount;
    if (::fchown(listener.get(), owner, static_cast<gid_t>(-1)) != 0) return false;
  }
  if (!tcpSocket(client) || !connectLoopback(client, ntohs(bound.sin_port))) return false;
  Ends e;
  uid_t reported;
  uint32_t inode;
  // A few yields while the server end is still half-open.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (endsOf(client, e) && lookupByDiag(e, reported, inode)) return inode == 0 && reported == owner;
    if (errno != EAGAIN) return false;
    ::sched_yield();
  }
  return false;
}

bool unheldOwnerNamed() {
  static const bool named = probeUnheldOwnerNamed();
  return named;
}

std::atomic<int> gUnheldOwnerOverride{-1};  // tests: -1 probe, else 0 or 1

// Only the ambiguous answer costs the probe.
bool believable(uid_t uid, uint32_t inode) {
  if (ownerBelievable(uid, inode, false)) return true;
  const int assumed = gUnheldOwnerOverride.load();
  return assumed >= 0 ? assumed == 1 : unheldOwnerNamed();
}

}  // namespace

bool ownerBelievable(uid_t uid, uint32_t inode, bool kernelNamesUnheldOwners) {
  return uid != 0 || inode != 0 || kernelNamesUnheldOwners;
}

void assumeKernelNamesUnheldOwners(int named) { gUnheldOwnerOverride.store(named); }

bool tcpPeerUidFromProc(const Fd& conn, uid_t& out) {
  Ends e;
  if (!endsOf(conn, e)) return false;
  std::FILE* f = std::fopen("/proc/net/tcp", "re");
  if (f == nullptr) return false;
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  // Addresses are the raw 32-bit value in hex and the port in host order.
  const unsigned wantLocalAddr = e.remote.sin_addr.s_addr;
  const unsigned wantLocalPort = ntohs(e.remote.sin_port);
  const unsigned wantRemAddr = e.local.sin_addr.s_addr;
  const unsigned wantRemPort = ntohs(e.local.sin_port);
  char line[512];
  bool found = false, believed = false;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned la, lp, ra, rp, st;
    unsigned timer;
    unsigned long uid, inode;
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*x:%*x %x:%*x %*x %lu %*d %lu", &la, &lp, &ra, &rp, &st, &timer,
                    &uid, &inode) != 8)
      continue;
    if (la == wantLocalAddr && lp == wantLocalPort && ra == wantRemAddr && rp == wantRemPort &&
        timer != kTimeWaitTimer && st != kTcpTimeWait && st != kTcpSynRecv && st != kTcpNewSynRecv) {
      out = static_cast<uid_t>(uid);
      found = true;
      believed = believable(out, static_cast<uint32_t>(inode));
    }
  }
  std::fclose(f);
  if (!found) errno = ENOENT;
  if (found && !believed) errno = EAGAIN;
  return found && believed;
}

bool tcpPeerUid(const Fd& conn, uid_t& out) {
  Ends e;
  if (!endsOf(conn, e)) return false;
  // A client that checks its listener right after connect may find the
  // server's end still half-open for a moment; a few yields settle it.
  uint32_t inode = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (lookupByDiag(e, out, inode)) {
      if (believable(out, inode)) return true;
      errno = EAGAIN;  // not accepted yet, or closed: no owner to believe
      return false;
    }
    if (errno != EAGAIN) break;
    ::sched_yield();
  }
  if (errno == EAGAIN) return false;
  // sock_diag may be missing (an old or restricted kernel); an unknown
  // socket stays unknown, so only a failed netlink call falls back.
  if (errno == ENOENT) return false;
  return tcpPeerUidFromProc(conn, out);
}

bool tcpListenerUid(const Fd& conn, uid_t& out, int waitMs) {
  const int64_t deadline = monotonicMs() + waitMs;
  int pauseUs = 50;
  for (;;) {
    if (tcpPeerUid(conn, out)) return true;
    if (errno != EAGAIN) return false;
    if (monotonicMs() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    // The server takes the connection with its next accept(); short pauses
    // first, as that is normally a matter of microseconds.
    const timespec pause{0, pauseUs * 1000L};
    ::nanosleep(&pause, nullptr);
    pauseUs = pauseUs < 2000 ? pauseUs * 2 : 2000;
  }
}

bool tcpPeerClosed(const Fd& conn) {
  Ends e;
  if (!endsOf(conn, e)) return false;
  uid_t owner;
  uint32_t inode = 0;
  if (lookupByDiag(e, owner, inode)) return inode == 0;
  // A time-wait entry, or none at all; any other failure (no sock_diag)
  // says nothing, and nothing is taken for closed.
  return errno == EAGAIN || errno == ENOENT;
}

TcpEnd tcpEndOf(const char* ownAddress, int ownPort, const char* peerAddress, int peerPort) {
  Ends e;
  e.local.sin_family = e.remote.sin_family = AF_INET;
  if (::inet_pton(AF_INET, peerAddress, &e.local.sin_addr) != 1 ||
      ::inet_pton(AF_INET, ownAddress, &e.remote.sin_addr) != 1 || ownPort < 1 || ownPort > 65535 || peerPort < 1 ||
      peerPort > 65535) {
    return TcpEnd::kUnknown;
  }
  e.local.sin_port = htons(static_cast<uint16_t>(peerPort));
  e.remote.sin_port = htons(static_cast<uint16_t>(ownPort));
  inet_diag_msg d;
  if (!diagQuery(e, d)) return errno == ENOENT ? TcpEnd::kGone : TcpEnd::kUnknown;
  switch (d.idiag_state) {
    case kTcpCloseWait:
    case kTcpLastAck:
    case kTcpClosing:
      return TcpEnd::kPeerFinished;
    // With the connection's socket gone, the kernel's lookup by ports finds
    // the listener of the own end, if any.
    case kTcpClose:
    case kTcpTimeWait:
    case kTcpListen:
      return TcpEnd::kGone;
    default:
      return TcpEnd::kOpen;
  }
}

bool pathOwner(const char* path, uid_t& out) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  out = st.st_uid;
  return true;
}

bool accountUid(const char* name, uid_t& out) {
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  int rc = ::getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr) {
    errno = rc != 0 ? rc : ENOENT;
    return false;
  }
  out = pw.pw_uid;
  return true;
}

uid_t currentUid() { return ::geteuid(); }

}  // namespace plat
