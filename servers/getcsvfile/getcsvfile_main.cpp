// zelGetCsvFile: writes the CSV files that stored procedures send through
// zelRpcCom. Listens on 127.0.0.1 port 10011, and on the node's address of
// ZEL_CSV_ADDRESS as well where the database runs on another host (there a
// sender is served only with the key of one of this node's live workers,
// zel_csvnode.h); one connection is one file:
// "OPENCSV_" path, "PUTCSV__" lines..., "CLOSECSV"; a "FINISH__" stops it.
//
// Design: the main thread accepts; each connection is served by a thread of
// its own (at most kCsvMaxSenders; more wait in the listen queue), with its
// own file, so one slow or idle sender holds up nobody else. Every read has
// a deadline: a whole message within the read deadline, the first message
// within it from the connect, and the next header of an open file within
// kCsvIdleDeadlines read deadlines. A sender that misses one, closes without
// "CLOSECSV" or announces more than the buffer holds is dropped with one
// log record, its file keeps what was written, and the receiver goes on.
// "FINISH__" stops accepting; the stop line is logged and the program ends
// when every file being written has ended.
//
// Acknowledgements: "OPENCSV_" is answered with a header "OK______" (the
// file is open) or "NG_ERR__" (it is not), "CLOSECSV" with "OK______" when
// the file was open, every line of it was written and it closed, else
// "NG_ERR__". "PUTCSV__" is not answered; a failed line shows in the close's
// answer. The answer of the close is sent after the file is closed, so a
// sender that has read it may append to the same file on a new connection. `lock` guards the sender count
// and the stop flag only; files and connections belong to their thread.
#include <cerrno>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access_policy.h"
#include "csv_keys.h"
#include "csv_file.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "plat_time.h"
#include "zel_csvnode.h"
#include "zel_exit.h"
#include "zel_logrecord.h"
#include "zel_logtext_access.h"
#include "zel_logtext_getcsvfile.h"
#include "zel_message.h"
#include "zel_programs.h"
#include "zel_rpccom.h"
#include "zel_sockcom.h"

namespace {

namespace logtext = zel::logtext::getcsvfile;
namespace accesstext = zel::logtext::access;

constexpr zel::Logger kLog{zel::kGetCsvFileName};
// Longest part of a sender's path quoted in a log record.
constexpr int kLoggedPathMax = 512;

// The message part whose read failed; each has a line without and one with
// the deadline that ran out.
enum class ReadPart { kHeader, kPath, kLines };

struct Shared {
  std::string root;
  std::string folder;
  std::string address;  // the node's address besides loopback, or empty
  int deadlineMs = zel::kReadDeadlineMsDefault;
  zel::access::Policy policy;  // read once at start
  zel::access::RefusalLog refusals;
  plat::Fd listener;      // 127.0.0.1
  plat::Fd nodeListener;  // the node's address, when there is one
  std::mutex lock;
  std::condition_variable changed;
  int senders = 0;        // guarded by lock
  bool stopping = false;  // guarded by lock
};

// One sender's connection and file.
class Session {
 public:
  // `peerKnown` and `peer`: the sender's account, looked up at the accept.
  Session(Shared& shared, plat::Fd conn, bool peerKnown, uid_t peer)
      : shared_(shared), conn_(std::move(conn)), file_(shared.folder), peer_(peer), peerKnown_(peerKnown) {}
  void run();

 private:
  enum class Next { kGoOn, kEnd };
  Next serveMessage(bool first);
  bool admitted(const zel::MessageHeader& h, const char* raw);
  bool readPayload(const zel::MessageHeader& h, ReadPart part, int64_t deadline, size_t& n);
  void openFile(size_t n);
  void putLine(size_t n);
  Next closeFile();
  void logFailedRead(ReadPart part);
  void acknowledge(bool done);

  Shared& shared_;
  plat::Fd conn_;
  zel::csv::CsvFile file_;
  std::array<char, zel::kMessageBufSize> buffer_{};
  uid_t peer_ = static_cast<uid_t>(-1);
  bool peerKnown_ = false;
  bool lineFailed_ = false;  // a line of the open file was not written
  bool keyed_ = false;       // admitted by a worker's key on its "OPENCSV_"
};

void Session::run() {
  for (bool first = true; serveMessage(first) == Next::kGoOn; first = false) {
  }
}

void Session::logFailedRead(ReadPart part) {
  const bool late = errno == ETIMEDOUT;
  const int ms = shared_.deadlineMs;
  switch (part) {
    case ReadPart::kHeader:
      late ? kLog(logtext::kHeaderReceiveLate, ms) : kLog.line(logtext::kHeaderReceiveNG);
      break;
    case ReadPart::kPath:
      late ? kLog(logtext::kPathReceiveLate, ms) : kLog.line(logtext::kPathReceiveNG);
      break;
    case ReadPart::kLines:
      late ? kLog(logtext::kLineReceiveLate, ms) : kLog.line(logtext::kLineReceiveNG);
      break;
  }
}

// The answer is 32 bytes on a connection whose sender waits for it, so the
// send does not block; a sender that is gone already just misses it.
void Session::acknowledge(bool done) {
  char raw[zel::kHeaderSize];
  zel::formatHeader(raw, done ? zel::kCmdOk : zel::kCmdError, 0, 0);
  if (plat::sendAll(conn_.get(), raw, sizeof raw) != 0) kLog(logtext::kAckSendNG, errno);
}

Session::Next Session::serveMessage(bool first) {
  const int wait = first || !file_.isOpen() ? shared_.deadlineMs : shared_.deadlineMs * zel::kCsvIdleDeadlines;
  char raw[zel::kHeaderSize];
  if (!plat::waitReadable(conn_.get(), wait)) {
    logFailedRead(ReadPart::kHeader);
    return Next::kEnd;
  }
  const int64_t deadline = plat::monotonicMs() + shared_.deadlineMs;
  if (plat::receiveAllBy(conn_.get(), raw, sizeof raw, deadline) != 0) {
    logFailedRead(ReadPart::kHeader);
    return Next::kEnd;
  }
  zel::MessageHeader h;
  zel::parseHeader(raw, h);
  if (!admitted(h, raw)) return Next::kEnd;
  size_t n = 0;
  if (zel::isCommand(h, zel::kCmdFinish)) {
    std::lock_guard<std::mutex> guard(shared_.lock);
    shared_.stopping = true;
    plat::shutdownListener(shared_.listener);
    if (shared_.nodeListener.valid()) plat::shutdownListener(shared_.nodeListener);
    return Next::kEnd;
  }
  if (zel::isCommand(h, zel::kCmdOpenCsv)) {
    if (!readPayload(h, ReadPart::kPath, deadline, n)) return Next::kEnd;
    // A sender that gave up waiting for the answer (the receiver was busy)
    // has reported the failure already: its file must not appear now. (One
    // that sent its whole file and closed has more waiting to be read.)
    if (plat::peerGoneAndDrained(conn_.get())) {
      kLog.line(logtext::kSenderGone);
      return Next::kEnd;
    }
    openFile(n);
    acknowledge(file_.isOpen());
  } else if (zel::isCommand(h, zel::kCmdPutCsv)) {
    if (!readPayload(h, ReadPart::kLines, deadline, n)) return Next::kEnd;
    putLine(n);
  } else if (zel::isCommand(h, zel::kCmdCloseCsv)) {
    return closeFile();
  }
  // Any other command: only its header is consumed.
  return Next::kGoOn;
}

// "FINISH__" needs the installation's account (or root), the file commands
// the database server's account, or, from a database on another host (whose
// account no local table knows), the key of one of this node's live workers
// on the "OPENCSV_"; the lines and the close of that file follow on the
// strength of it. A refused sender is cut off without an answer; one log
// record per account and minute.
bool Session::admitted(const zel::MessageHeader& h, const char* raw) {
  zel::Right right = zel::Right::kAnyone;  // other commands: the header is only consumed
  const bool open = zel::isCommand(h, zel::kCmdOpenCsv);
  if (zel::isCommand(h, zel::kCmdFinish)) {
    right = zel::Right::kAdmin;
  } else if (open || zel::isCommand(h, zel::kCmdPutCsv) || zel::isCommand(h, zel::kCmdCloseCsv)) {
    right = zel::Right::kDatabase;
  }
  if (shared_.policy.allows(peer_, right)) return true;
  if (right == zel::Right::kDatabase) {
    // A new "OPENCSV_" is judged by its own key.
    if (open) {
      const std::string key = zel::access::csvKeyOfHeader(raw);
      keyed_ = !key.empty() && zel::access::csvKeyRegistered(shared_.root, key);
    }
    if (keyed_) return true;
  }
  if (shared_.refusals.shouldLog(peer_, zel::kPortCsv, plat::unixTime32())) {
    if (peerKnown_) {
      kLog(accesstext::kRefused, static_cast<unsigned>(peer_), static_cast<unsigned>(zel::kPortCsv), h.command);
    } else {
      kLog(accesstext::kRefusedUnknownPeer, static_cast<unsigned>(zel::kPortCsv), h.command);
    }
  }
  return false;
}

bool Session::readPayload(const zel::MessageHeader& h, ReadPart part, int64_t deadline, size_t& n) {
  long length = zel::headerNumber(h.length);
  // Too long for the buffer: the rest of the stream cannot be framed any
  // more, so it counts as a failed read.
  if (length < 0 || static_cast<size_t>(length) > zel::kCsvReceivePayloadMax) {
    errno = EMSGSIZE;  // the line without a deadline
    logFailedRead(part);
    return false;
  }
  n = static_cast<size_t>(length);
  std::memset(buffer_.data(), 0, n + 1);
  if (plat::receiveAllBy(conn_.get(), buffer_.data(), n, deadline) != 0) {
    logFailedRead(part);
    return false;
  }
  return true;
}

void Session::openFile(size_t n) {
  if (file_.isOpen()) {
    // The sender skipped "CLOSECSV"; its file ends here.
    file_.close();
    kLog.line(logtext::kFileStillOpen);
  }
  lineFailed_ = false;
  const char* path = buffer_.data();
  zel::csv::OpenResult r =
      std::strlen(path) == n ? file_.open(path) : zel::csv::OpenResult::kRefused;  // no zero byte inside
  if (r == zel::csv::OpenResult::kOpened) return;
  kLog.line(logtext::kOpenNG);
  if (r == zel::csv::OpenResult::kRefused) {
    kLog(logtext::kPathRefused, kLoggedPathMax, path);
  }
}

// The payload is one line or several joined by line feeds (the bridge
// batches them); either way one write.
void Session::putLine(size_t n) {
  if (!file_.isOpen()) {
    kLog.line(logtext::kPutNoFileNG);
    return;
  }
  if (!file_.appendLine(buffer_.data(), n)) {
    lineFailed_ = true;
    kLog(logtext::kPutWriteNG, errno);
  }
}

Session::Next Session::closeFile() {
  if (!file_.isOpen()) {
    kLog.line(logtext::kCloseNoFileNG);
    acknowledge(false);
    return Next::kGoOn;
  }
  bool closed = file_.close();
  if (!closed) kLog(logtext::kCloseNG, errno);
  acknowledge(closed && !lineFailed_);
  return Next::kEnd;
}

void serveSender(Shared& shared, plat::Fd conn, bool peerKnown, uid_t peer) {
  {
    Session session(shared, std::move(conn), peerKnown, peer);
    session.run();
  }
  std::lock_guard<std::mutex> guard(shared.lock);
  --shared.senders;
  shared.changed.notify_all();
}

// Accepts on one listener until the stop or a failure of the listener.
// Returns false on a failure (logged; the stop is then set).
bool acceptLoop(Shared& shared, const plat::Fd& listener) {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(shared.lock);
      shared.changed.wait(guard, [&] { return shared.senders < zel::kCsvMaxSenders || shared.stopping; });
      if (shared.stopping) return true;
    }
    plat::Fd conn;
    if (!plat::acceptOn(listener, conn)) {
      std::lock_guard<std::mutex> guard(shared.lock);
      if (shared.stopping) return true;
      kLog(logtext::kAcceptNG, errno);
      shared.stopping = true;
      plat::shutdownListener(shared.listener);
      if (shared.nodeListener.valid()) plat::shutdownListener(shared.nodeListener);
      shared.changed.notify_all();
      return false;
    }
    // Once per connection, at once, while the sender is surely still
    // connected (a closed socket's orphan tells no account).
    uid_t peer = static_cast<uid_t>(-1);
    const bool peerKnown = plat::tcpPeerUid(conn, peer);
    if (!peerKnown) peer = static_cast<uid_t>(-1);
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.stopping) return true;  // accepted during the stop: not served
    ++shared.senders;
    std::thread(serveSender, std::ref(shared), std::move(conn), peerKnown, peer).detach();
  }
}

bool openListener(plat::Fd& listener, const char* address) {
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

// Runs until "FINISH__" or a failure of a listener; every way out is
// logged. false: it could not start or a listener failed.
bool run(Shared& shared) {
  if (!openListener(shared.listener, nullptr)) return false;
  if (!shared.address.empty() && !openListener(shared.nodeListener, shared.address.c_str())) return false;
  bool failed = false;
  std::thread node;
  if (shared.nodeListener.valid()) {
    node = std::thread([&shared, &failed] {
      if (!acceptLoop(shared, shared.nodeListener)) {
        std::lock_guard<std::mutex> guard(shared.lock);
        failed = true;
      }
    });
  }
  if (!acceptLoop(shared, shared.listener)) {
    std::lock_guard<std::mutex> guard(shared.lock);
    failed = true;
  }
  if (node.joinable()) node.join();
  // Files being written end first (each within its deadlines).
  std::unique_lock<std::mutex> guard(shared.lock);
  shared.changed.wait(guard, [&] { return shared.senders == 0; });
  if (!failed) kLog.line(zel::kLogStopText);
  return !failed;
}

}  // namespace

int main() {
  kLog.line(zel::kLogStartText);
  std::string root;
  if (!plat::installRoot(root)) kLog.line(logtext::kHomeNG);
  static Shared shared;
  shared.root = root;
  shared.folder = zel::csv::dataFolder(root);
  // A loopback address adds nothing: 127.0.0.1 is always listened on.
  if (const char* a = std::getenv(zel::kCsvAddressEnv); a != nullptr && *a != '\0' && !plat::isLoopbackAddress(a)) {
    shared.address = a;
  }
  shared.deadlineMs = plat::readDeadlineMs();
  std::vector<std::string> warnings;
  // Without a root (logged above) or its owner, only root is served.
  if (root.empty()) {
    shared.policy.set(0, {}, {});
  } else if (!shared.policy.load(root, &warnings)) {
    kLog.line(logtext::kRootOwnerNG);
    shared.policy.set(0, {}, {});
  }
  for (const std::string& w : warnings) kLog(accesstext::kAccessFileWarning, zel::kAccessFileRel, w.c_str());
  return run(shared) ? zel::kExitOk : zel::kExitStartFailed;
}
