// The peer of a loopback connection on Windows: the TCP owner table
// (GetExtendedTcpTable) names the process that holds each end, and that
// process's token names its account. A connection waiting in a listener's
// queue is already listed with the listener's process, so there is no
// unaccepted end whose owner is unknown, as there is under Linux.
#include "plat_peer.h"

#include <aclapi.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <vector>

#include "plat_time.h"
#include "win_error.h"
#include "win_sid.h"

namespace plat {

namespace {

struct Ends {
  sockaddr_in local{};
  sockaddr_in remote{};
};

bool endsOf(const Fd& conn, Ends& e) {
  int len = sizeof e.local;
  if (::getsockname(win32::sock(conn.get()), reinterpret_cast<sockaddr*>(&e.local), &len) != 0) return win32::failWsa();
  len = sizeof e.remote;
  if (::getpeername(win32::sock(conn.get()), reinterpret_cast<sockaddr*>(&e.remote), &len) != 0) return win32::failWsa();
  if (e.local.sin_family != AF_INET || e.remote.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  return true;
}

// The row whose own end is `own` and whose peer is `peer`. False, errno
// ENOENT, when the table has none.
bool findRow(const sockaddr_in& own, const sockaddr_in& peer, MIB_TCPROW_OWNER_PID& out) {
  std::vector<BYTE> buf(16384);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);  // the table may grow between the calls
      continue;
    }
    if (rc != NO_ERROR) {
      win::setErrnoFrom(rc);
      return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      if (r.dwLocalAddr == own.sin_addr.s_addr && static_cast<uint16_t>(r.dwLocalPort) == own.sin_port &&
          r.dwRemoteAddr == peer.sin_addr.s_addr && static_cast<uint16_t>(r.dwRemotePort) == peer.sin_port) {
        out = r;
        return true;
      }
    }
    errno = ENOENT;
    return false;
  }
  errno = ENOBUFS;
  return false;
}

bool ownerOfPid(DWORD pid, uid_t& out) {
  if (pid == 0) {
    errno = EAGAIN;  // a row no process holds: its owner cannot be believed
    return false;
  }
  return win32::processUserOf(pid, out);
}

bool peerRow(const Fd& conn, MIB_TCPROW_OWNER_PID& row) {
  Ends e;
  return endsOf(conn, e) && findRow(e.remote, e.local, row);
}

}  // namespace

bool tcpPeerUid(const Fd& conn, uid_t& out) {
  MIB_TCPROW_OWNER_PID row;
  return peerRow(conn, row) && ownerOfPid(row.dwOwningPid, out);
}

bool tcpListenerUid(const Fd& conn, uid_t& out, int waitMs) {
  const int64_t deadline = monotonicMs() + waitMs;
  for (;;) {
    if (tcpPeerUid(conn, out)) return true;
    if (errno != EAGAIN && errno != ENOENT) return false;
    if (monotonicMs() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    sleepMs(1);
  }
}

// The owner table always names a holder: every owner it gives is believed.
bool ownerBelievable(uid_t, uint32_t, bool) { return true; }

void assumeKernelNamesUnheldOwners(int) {}

// Gone from the table, or in time-wait: the peer closed its socket. Any
// other state may be a half-close, which Windows does not tell apart.
bool tcpPeerClosed(const Fd& conn) {
  MIB_TCPROW_OWNER_PID row;
  if (peerRow(conn, row)) return row.dwState == MIB_TCP_STATE_TIME_WAIT || row.dwState == MIB_TCP_STATE_CLOSED;
  return errno == ENOENT;
}

TcpEnd tcpEndOf(const char* ownAddress, int ownPort, const char* peerAddress, int peerPort) {
  sockaddr_in own{}, peer{};
  own.sin_family = peer.sin_family = AF_INET;
  if (ownAddress == nullptr || peerAddress == nullptr || ::inet_pton(AF_INET, ownAddress, &own.sin_addr) != 1 ||
      ::inet_pton(AF_INET, peerAddress, &peer.sin_addr) != 1 || ownPort < 1 || ownPort > 65535 || peerPort < 1 ||
      peerPort > 65535) {
    return TcpEnd::kUnknown;
  }
  own.sin_port = htons(static_cast<uint16_t>(ownPort));
  peer.sin_port = htons(static_cast<uint16_t>(peerPort));
  MIB_TCPROW_OWNER_PID row;
  if (!findRow(own, peer, row)) return errno == ENOENT ? TcpEnd::kGone : TcpEnd::kUnknown;
  switch (row.dwState) {
    case MIB_TCP_STATE_CLOSE_WAIT:
    case MIB_TCP_STATE_LAST_ACK:
    case MIB_TCP_STATE_CLOSING:
      return TcpEnd::kPeerFinished;
    case MIB_TCP_STATE_CLOSED:
    case MIB_TCP_STATE_TIME_WAIT:
      return TcpEnd::kGone;
    default:
      return TcpEnd::kOpen;
  }
}

// /proc/net/tcp is Linux's: not on this platform.
bool tcpPeerUidFromProc(const Fd&, uid_t&) {
  errno = ENOSYS;
  return false;
}

bool pathOwner(const char* path, uid_t& out) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring w = win::widen(path != nullptr ? path : "");
  const DWORD rc = ::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                           nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    win::setErrnoFrom(rc);
    return false;
  }
  out = win32::uidOfSid(owner);
  ::LocalFree(sd);
  return true;
}

bool accountUid(const char* name, uid_t& out) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidLen = sizeof sid;
  wchar_t domain[256];
  DWORD domainLen = 256;
  SID_NAME_USE use;
  const std::wstring w = win::widen(name != nullptr ? name : "");
  if (w.empty() || !::LookupAccountNameW(nullptr, w.c_str(), sid, &sidLen, domain, &domainLen, &use)) {
    errno = ENOENT;
    return false;
  }
  out = win32::uidOfSid(sid);
  return true;
}

uid_t currentUid() {
  uid_t uid = 0;
  // The own token can always be read; 0 (no account) only if it cannot.
  (void)win32::processUser(::GetCurrentProcess(), uid);
  return uid;
}

}  // namespace plat
