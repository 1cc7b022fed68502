#include "server.h"

#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include "plat_folder.h"
#include "plat_net.h"
#include "session.h"
#include "zel_access.h"
#include "zel_logrecord.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_rpccom.h"

namespace zel::csv {

namespace logtext = zel::logtext::getcsvfile;

bool Server::run() {
  if (!settings_.address.empty() && !loadTls()) return false;
  if (!openListener(listener_, nullptr)) return false;
  if (!settings_.address.empty() && !openListener(nodeListener_, settings_.address.c_str())) return false;
  bool failed = false;
  std::thread node;
  if (nodeListener_.valid()) {
    node = std::thread([this, &failed] {
      if (!acceptLoop(nodeListener_, true)) {
        std::lock_guard<std::mutex> guard(lock_);
        failed = true;
      }
    });
  }
  if (!acceptLoop(listener_, false)) {
    std::lock_guard<std::mutex> guard(lock_);
    failed = true;
  }
  if (node.joinable()) node.join();
  // Files being written end first (each within its deadlines).
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return senders_ == 0; });
  if (!failed) kLog.line(zel::kLogStopText);
  return !failed;
}

void Server::stopAccepting() {
  std::lock_guard<std::mutex> guard(lock_);
  stopAcceptingLocked();
}

// Both accept loops wake: a shut down listener fails its accept.
void Server::stopAcceptingLocked() {
  stopping_ = true;
  plat::shutdownListener(listener_);
  if (nodeListener_.valid()) plat::shutdownListener(nodeListener_);
  changed_.notify_all();
}

// Without a certificate that a sender will accept there is no point in
// listening: the start fails with the reason, before any file is lost to it.
bool Server::loadTls() {
  zel::tls::FaultText fault{};
  // The key is the node's secret: readable by the installation's account
  // (and its group) alone.
  if (plat::pathKind(settings_.tlsKey, plat::Links::kNoFollow) == plat::PathKind::kFile &&
      (plat::permissionBits(settings_.tlsKey) & 0027) != 0) {
    std::snprintf(fault.data(), fault.size(), "key file %s: others may read or change it", settings_.tlsKey.c_str());
  } else if (tls_.loadServer(settings_.tlsCert.c_str(), settings_.tlsKey.c_str(), settings_.tlsCa.c_str(),
                             settings_.address.c_str(), fault)) {
    return true;
  }
  kLog(logtext::kTlsSetupNG, fault.data());
  return false;
}

bool Server::openListener(plat::Fd& listener, const char* address) {
  if (!plat::tcpSocket(listener)) {
    kLog(logtext::kSocketNG, errno);
    return false;
  }
  if (address == nullptr ? !plat::bindLoopback(listener, zel::kPortCsv)
                         : !plat::bindAddress(listener, address, zel::kPortCsv)) {
    if (address == nullptr) {
      kLog(logtext::kBindNG, errno);
    } else {
      kLog(logtext::kBindAddressNG, errno, address);
    }
    return false;
  }
  if (!plat::listenOn(listener, zel::kCsvListenBacklog)) {
    kLog(logtext::kListenNG, errno);
    return false;
  }
  return true;
}

// Accepts on one listener until the stop or a failure of the listener.
// Returns false on a failure (logged; the stop is then set).
bool Server::acceptLoop(const plat::Fd& listener, bool nodeAddress) {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [&] { return senders_ < zel::kCsvMaxSenders || stopping_; });
      if (stopping_) return true;
    }
    plat::Fd conn;
    if (!plat::acceptOn(listener, conn)) {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return true;
      kLog(logtext::kAcceptNG, errno);
      stopAcceptingLocked();
      return false;
    }
    // Once per connection, at once, while the sender is surely still
    // connected (a closed socket's orphan tells no account).
    zel::access::Peer sender = zel::access::identify(conn);
    zel::access::Place place = admitAtAccept(sender, nodeAddress);
    if (!place) continue;  // closed unread, with no thread or place taken
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return true;  // accepted during the stop: not served
    ++senders_;
    std::thread([this, c = std::move(conn), sender, p = std::move(place), nodeAddress]() mutable {
      serveSender(std::move(c), sender, std::move(p), nodeAddress);
    }).detach();
  }
}

// On loopback every sender is an account of this machine, so one that may
// send neither files nor the stop is refused before a byte is read. Every
// sender then holds one of its account's places while it is served.
zel::access::Place Server::admitAtAccept(const zel::access::Peer& sender, bool nodeAddress) {
  const auto lines = [](const char* line) { kLog.line(line); };
  if (!nodeAddress && !gate_.allowsAny(sender, {zel::Right::kDatabase, zel::Right::kAdmin})) {
    gate_.refuse(sender, zel::kRefusedAtAccept, lines);
    return {};
  }
  return gate_.enter(sender, lines);
}

void Server::serveSender(plat::Fd conn, zel::access::Peer sender, zel::access::Place place, bool nodeAddress) {
  {
    Session session(*this, std::move(conn), sender, nodeAddress);
    session.run();
  }
  place.giveBack();
  std::lock_guard<std::mutex> guard(lock_);
  --senders_;
  changed_.notify_all();
}

}  // namespace zel::csv
