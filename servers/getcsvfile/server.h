// zelGetCsvFile's listeners and accept loops: 127.0.0.1 port 10011 always,
// and the node's address of ZEL_CSV_ADDRESS as well where the database runs
// on another host (zel_csvnode.h), each accepted on a thread of its own.
//
// Every accepted connection is served by a thread of its own (a Session, at
// most kCsvMaxSenders at once; more wait in the listen queue), so one slow or
// idle sender holds up nobody else. The node's address speaks TLS only
// (the receiver's certificate, checked at the start against the CA for that
// address); loopback stays in the clear. On loopback a sender that may send no
// file is closed at the accept, unread; on the node's address it may still
// prove itself by a worker's key, within a stranger's few connections. "FINISH__" stops accepting; the stop line
// is logged and run() returns when every file being written has ended.
// `lock_` guards the sender count and the stop flag only; files and
// connections belong to their thread.
#ifndef ZEL_SERVERS_GETCSVFILE_SERVER_H
#define ZEL_SERVERS_GETCSVFILE_SERVER_H

#include <condition_variable>
#include <mutex>
#include <string>

#include "access_policy.h"
#include "admission.h"
#include "plat_fd.h"
#include "tls_context.h"
#include "zel_limits.h"
#include "zel_programs.h"
#include "zel_rpccom.h"
#include "zel_sockcom.h"

namespace zel::csv {

// Every line of the receiver goes to the system log under its name.
// Not inline: the name it points to is each file's own constant.
constexpr zel::Logger kLog{zel::kGetCsvFileName};

// What the receiver is told at start.
struct Settings {
  std::string root;     // the installation root; empty when it is unusable
  std::string folder;   // the only folder (and subfolders) files may be in
  std::string address;  // the node's address besides loopback, or empty
  // The node's address is served inside TLS only: these files (full paths).
  std::string tlsCert, tlsKey, tlsCa;
  int deadlineMs = zel::kReadDeadlineMsDefault;
};

class Server {
 public:
  explicit Server(Settings settings) : settings_(std::move(settings)), gate_(policy_, zel::kPortCsv) {
    // A database on another host has no account here: its workers' files
    // may take every place, as the local database server's may.
    gate_.boundUnknownPeers(zel::kCsvMaxSenders);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Who may send; set by the start-up before run().
  zel::access::Policy& policy() { return policy_; }
  // Serves until "FINISH__" or a failure of a listener; every way out is
  // logged. False when it could not start or a listener failed.
  [[nodiscard]] bool run();

  // For the sessions.
  const Settings& settings() const { return settings_; }
  zel::access::Gate& gate() { return gate_; }
  // The node address's TLS settings (loaded before its listener opens).
  const zel::tls::Context& tls() const { return tls_; }
  // No more connections are taken; the files being written go on.
  void stopAccepting();

 private:
  [[nodiscard]] bool loadTls();
  [[nodiscard]] bool openListener(plat::Fd& listener, const char* address);
  [[nodiscard]] bool acceptLoop(const plat::Fd& listener, bool nodeAddress);
  [[nodiscard]] zel::access::Place admitAtAccept(const zel::access::Peer& sender, bool nodeAddress);
  void stopAcceptingLocked();
  void serveSender(plat::Fd conn, zel::access::Peer sender, zel::access::Place place, bool nodeAddress);

  const Settings settings_;
  zel::access::Policy policy_;
  zel::access::Gate gate_;
  zel::tls::Context tls_;
  plat::Fd listener_;      // 127.0.0.1
  plat::Fd nodeListener_;  // the node's address, when there is one
  std::mutex lock_;
  std::condition_variable changed_;
  int senders_ = 0;        // guarded by lock_
  bool stopping_ = false;  // guarded by lock_
};

}  // namespace zel::csv

#endif
