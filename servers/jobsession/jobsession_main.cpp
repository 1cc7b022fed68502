// zelJobSession <index>: one database session that runs queued requests as
// stored-procedure calls, woken one request at a time over its job pipe.
//
// Order of a job: wake-up read -> take (under zelShmSem) -> database call
// (no lock) -> reply add (under zelShmSem) -> answer -> session event. The
// answer goes first: the worker is free the moment its reply is queued, so
// the dispatcher can hand it the next request while the session is still
// being woken. The queue lock is held only around the two queue operations.
//
// The request held between take and add is noted in the dispatcher's area
// (zel_workerjobs.h) inside those same two holds, so the dispatcher can
// answer it should this process die. A call that finds the database session
// broken is answered "NG" like any failed call; the worker then answers the
// dispatcher "RCON" and reconnects with a back-off, watching its pipe
// meanwhile, and sends its index once the session is back.
//
// Where the database runs on another host (ZEL_CSV_ADDRESS names this node's
// address), every new database session is told where this node's CSV
// receiver is and a fresh key, which the worker registers with the receiver
// (zel_csvnode.h), so the files its procedures write land on this node.
#include <cerrno>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "csv_keys.h"
#include "job_reply.h"
#include "plat_net.h"
#include "plat_path.h"
#include "plat_peer.h"
#include "plat_pipe.h"
#include "plat_poll.h"
#include "plat_procinfo.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "zel_coninf.h"
#include "zel_csvnode.h"
#include "zel_exit.h"
#include "zel_jobpipe.h"
#include "zel_objects.h"
#include "zel_ocicom.h"
#include "zel_shm.h"
#include "zel_shmcom.h"
#include "zel_workerjobs.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace {

// The worker's lines: system log, under the program's name.
namespace logtext = zel::logtext;
constexpr zel::Logger kLog{zel::kJobSessionName};

// The queue lock is held for single queue operations only (microseconds).
// A wait this long means its holder died with it; the worker then ends as on
// a failed wait instead of hanging for ever.
constexpr int kLockWaitLimitMs = 10000;
// One answer is in flight at most, so a write never waits under normal
// operation; the limit only catches a wedged dispatcher.
constexpr int kAnswerWriteLimitMs = 10000;
// "STOP" is flushed until the dispatcher has read it, at most this long.
constexpr int kStopFlushLimitMs = 5000;
// Back-off between reconnection attempts: 1 s, doubling, at most 4 s, so a
// database that is back (or a standby promoted in its place) is in use
// again within 4 s and an attempt, well inside 10 s. Each attempt is one
// logon per worker, a light load on a recovering server.
constexpr int kReconnectFirstMs = 1000;
constexpr int kReconnectMaxMs = 4000;

// Worker index from the command line: 0 .. kWorkerMax - 1, digits only.
bool parseIndex(const char* text, int* index) {
  if (text == nullptr || *text == '\0') return false;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value >= zel::kWorkerMax) return false;
    value = value * 10 + (*p - '0');
  }
  if (value >= zel::kWorkerMax) return false;
  *index = value;
  return true;
}

class Worker {
 public:
  explicit Worker(int index) : index_(index) {
    std::snprintf(answer_, sizeof answer_, zel::kJobPipeIndexFormat, index);
  }

  // The node's address for CSV files; empty: the database is on this host.
  void setCsvNode(const std::string& root, const std::string& address) {
    root_ = root;
    if (!address.empty()) csvReceiver_ = address + ":" + std::to_string(zel::kPortCsv);
  }

  // Tells a new database session where this node's receiver is and a key of
  // its own, registered first. A failure is logged; the session still
  // serves, only its CSV files cannot be written.
  void tellCsvReceiver() {
    // The account a receiver on this host must listen as.
    uid_t owner;
    if (plat::pathOwner(root_.c_str(), owner)) {
      std::array<char, zel::kOciErrorBufSize> errorText{};
      if (ocidb_setSessionValue(zel::kCsvOwnerSetting, std::to_string(owner).c_str(), errorText.data()) != 0) {
        for (char& c : errorText) {
          if (c == '\n' || c == '\r') c = ' ';
        }
        kLog(logtext::kCsvOwnerNG, errorText.data(), index_);
      }
    }
    if (csvReceiver_.empty()) return;
    std::string key;
    if (!zel::access::newCsvKey(key) || !zel::access::registerCsvKey(root_, index_, key)) {
      kLog(logtext::kCsvKeyNG, errno, index_);
      return;
    }
    std::array<char, zel::kOciErrorBufSize> errorText{};
    if (ocidb_setSessionValue(zel::kCsvReceiverSetting, csvReceiver_.c_str(), errorText.data()) != 0 ||
        ocidb_setSessionValue(zel::kCsvKeySetting, key.c_str(), errorText.data()) != 0) {
      for (char& c : errorText) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      kLog(logtext::kCsvReceiverNG, errorText.data(), index_);
    }
  }

  bool openPipe(const std::string& root) {
    char name[32];
    std::snprintf(name, sizeof name, zel::kJobPipeFormat, index_);
    if (!plat::pipeConnect(plat::homePath(root, name), pipe_)) {
      kLog(logtext::kPipeConnectNG, errno, index_);
      return false;
    }
    return true;
  }

  // The dispatcher's note of held requests; without it the worker still
  // serves, only its requests are not answered should it die.
  void openJobNote() {
    if (!jobsArea_.open(zel::kWorkerJobsName, sizeof(zel::WorkerJobs))) {
      kLog(logtext::kWorkerNotesOpenNG, errno, zel::kWorkerJobsName, index_);
      return;
    }
    note_ = &static_cast<zel::WorkerJobs*>(jobsArea_.data())->workers[index_];
    note_->taken = 0;
    note_->cancel.store(0);
    note_->pid = plat::currentPid();
  }

  // zelEscort asks (zel_workerjobs.h) to cancel the call of a client that
  // has gone; the database library watches the descriptor during a call.
  // Without a note nobody can ask.
  void watchCancels() {
    if (note_ == nullptr) return;
    if (!plat::callCancelDescriptor(cancelOrders_)) {
      kLog(logtext::kCancelWatchNG, errno, index_);
      return;
    }
    ocidb_setCancelWatch(cancelOrders_.get(), &Worker::cancelWanted, this);
  }

  static int cancelWanted(void* self) {
    auto* w = static_cast<Worker*>(self);
    plat::consumeCallCancel(w->cancelOrders_);
    if (w->note_->cancel.load() == 0) return 0;
    kLog(logtext::kCallCancelled, w->index_, w->note_->session);
    return 1;
  }

  bool openQueueObjects() {
    if (!shmSem_.open(zel::kShmSemName)) {
      kLog(logtext::kWorkerSemaphoreOpenNG, errno, zel::kShmSemName, index_);
      return false;
    }
    // Failures are not examined here; a missing event shows when it is set.
    for (int s = 0; s < zel::kSessionCount; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, zel::kSessionEventFormat, s);
      sessionEvents_[s].open(name);
    }
    return true;
  }

  // Runs until the worker ends.
  void run() {
    for (;;) {
      char wake[zel::kJobPipeMessageMax];
      size_t got = 0;
      plat::PipeResult r = plat::pipeRead(pipe_, wake, sizeof wake, got, plat::kPipeNoLimit);
      if (r == plat::PipeResult::kBroken) {  // the dispatcher has ended
        kLog.line(zel::kLogStopText);
        return;
      }
      if (r != plat::PipeResult::kOk) {
        kLog(logtext::kWakeReadNG, errno, index_);
        kLog.line(zel::kLogStopText);
        return;
      }
      if (!serveWakeUp()) return;
    }
  }

  // Answers "RCON" and reconnects; false when the worker ends (its pipe broke).
  bool reconnect() {
    if (plat::pipeWrite(pipe_, zel::kJobPipeReconnecting, std::strlen(zel::kJobPipeReconnecting),
                        kAnswerWriteLimitMs) != plat::PipeResult::kOk) {
      kLog(logtext::kAnswerWriteNG, errno, index_);
      return false;
    }
    int backoffMs = kReconnectFirstMs;
    for (;;) {
      // The pause watches the pipe: the dispatcher's end ends the worker.
      char buf[zel::kJobPipeMessageMax];
      size_t got = 0;
      plat::PipeResult r = plat::pipeRead(pipe_, buf, sizeof buf, got, backoffMs);
      if (r == plat::PipeResult::kBroken) {
        kLog.line(zel::kLogStopText);
        return false;
      }
      if (r == plat::PipeResult::kFailed) {
        kLog(logtext::kWakeReadNG, errno, index_);
        kLog.line(zel::kLogStopText);
        return false;
      }
      if (r == plat::PipeResult::kOk) continue;  // no wake-up is sent now; ignored
      std::array<char, zel::kOciErrorBufSize> errorText{};
      if (ocidb_reconnect(errorText.data()) == 0) {
        kLog(logtext::kReconnectOK, index_);
        tellCsvReceiver();
        return answer();
      }
      for (char& c : errorText) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      kLog(logtext::kReconnectNG, errorText.data(), index_);
      backoffMs = std::min(backoffMs * 2, kReconnectMaxMs);
    }
  }

 private:
  // One wake-up: false when the worker ends.
  bool serveWakeUp() {
    if (shmSem_.wait(kLockWaitLimitMs) != plat::WaitResult::kSignaled) {
      kLog(logtext::kRequestLockWaitNG, errno, index_);
      ocidb_end();
      return false;
    }
    int32_t slotCopy[zel::kShmSlotWords];
    int32_t length = 0, session = 0, slotIndex = 0, waiting = 0;
    char* text = request_.data();
    int32_t rc = zelShmRecordGet(0, zel::kGetTake, slotCopy, &length, &text, &session, &slotIndex, &waiting);
    if (rc == 0 && note_ != nullptr) {
      note_->cancel.store(0);
      note_->slot = slotIndex;
      note_->session = session;
      note_->taken = 1;
    }
    shmSem_.release();

    if (rc == zel::kGetStopOrder) {
      kLog.line(zel::kLogStopText);
      // The dispatcher is to have read "STOP" before the database session ends.
      if (plat::pipeWrite(pipe_, zel::kJobPipeStop, std::strlen(zel::kJobPipeStop), kAnswerWriteLimitMs) ==
          plat::PipeResult::kOk) {
        plat::pipeFlush(pipe_, kStopFlushLimitMs);
      }
      ocidb_end();
      return false;
    }
    if (rc == zel::kGetNothing) {
      kLog(logtext::kNoRecord, index_);
      return answer();
    }
    if (rc != 0) {
      kLog(logtext::kRecordGetNG, rc, index_);
      return answer();
    }

    // A session the server closed while the worker was idle is opened again
    // first, once, so the first request after a database restart need not fail.
    if (!ocidb_sessionUp()) {
      std::array<char, zel::kOciErrorBufSize> errorText{};
      if (ocidb_reconnect(errorText.data()) == 0) {
        kLog(logtext::kReconnectOK, index_);
        tellCsvReceiver();
      }
    }
    size_t replyLen = zel::jobsession::execJob(request_.data(), reply_.data());
    const bool ok = replyLen >= kStatusEnd && std::memcmp(reply_.data() + 5, "OK", 2) == 0;

    if (shmSem_.wait(kLockWaitLimitMs) != plat::WaitResult::kSignaled) {
      kLog(logtext::kReplyLockWaitNG, errno, index_);
      ocidb_end();
      return false;
    }
    rc = zelShmRecordAdd(reply_.data(), static_cast<int32_t>(replyLen), zel::kAddReply, slotIndex, session, &waiting);
    if (note_ != nullptr) note_->taken = 0;
    shmSem_.release();
    if (note_ != nullptr) (ok ? note_->served : note_->failed).fetch_add(1, std::memory_order_relaxed);
    if (rc != 0) {
      kLog(logtext::kWorkerReplyAddNG, index_);
      // The waiting session still gets its event: it then finds no reply and
      // answers its client with an error instead of waiting for ever.
    }
    // Answer first, then wake the session: a failed answer ends the worker,
    // but the session still gets its reply.
    if (!ok && !ocidb_sessionUp()) {
      signalSession(session);
      return reconnect();
    }
    bool answered = answer();
    signalSession(session);
    return answered;
  }

  void signalSession(int32_t session) {
    if (session < 0 || session >= zel::kSessionCount) {
      kLog(logtext::kWorkerSessionEventNG, EINVAL, session, index_);
      return;
    }
    if (!sessionEvents_[session].isOpen() && !reopenEvent(session)) {
      kLog(logtext::kWorkerSessionEventNG, errno, session, index_);
      return;
    }
    if (!sessionEvents_[session].set()) kLog(logtext::kWorkerSessionEventNG, errno, session, index_);
  }

  bool reopenEvent(int32_t session) {
    char name[32];
    std::snprintf(name, sizeof name, zel::kSessionEventFormat, session);
    return sessionEvents_[session].open(name);
  }

  bool answer() {
    if (plat::pipeWrite(pipe_, answer_, std::strlen(answer_), kAnswerWriteLimitMs) != plat::PipeResult::kOk) {
      kLog(logtext::kAnswerWriteNG, errno, index_);
      return false;
    }
    return true;
  }

  static constexpr size_t kStatusEnd = 7;  // count and "OK"/"NG"

  int index_;
  std::string root_;
  std::string csvReceiver_;  // "<address>:<port>", or empty
  char answer_[8];
  plat::SharedMemory jobsArea_;
  zel::WorkerJob* note_ = nullptr;
  plat::Fd cancelOrders_;
  plat::Fd pipe_;
  plat::NamedSemaphore shmSem_;
  std::array<plat::NamedEvent, zel::kSessionCount> sessionEvents_;
  std::array<char, zel::kQueueTextBufSize> request_{};
  std::array<char, zel::jobsession::kReplyBufSize> reply_{};
};

}  // namespace

int main(int argc, char** argv) {
  kLog.line(zel::kLogStartText);

  std::string root;
  if (!plat::installRoot(root)) return zel::kExitStartFailed;

  zel::ConInfFields conInf;
  if (zel::getHomeConInf(root, conInf) != 0) {
    kLog(logtext::kConnectionFileNG);
    return zel::kExitStartFailed;
  }

  int index = -1;
  if (!parseIndex(argc > 1 ? argv[1] : nullptr, &index)) {
    kLog(logtext::kWorkerIndexNG, argc > 1 ? argv[1] : "");
    return zel::kExitStartFailed;
  }
  // Buffers of about 20 KB: kept off the stack, obtained once for the
  // life of the worker.
  static Worker worker(index);
  const char* csvAddress = std::getenv(zel::kCsvAddressEnv);
  worker.setCsvNode(
      root, csvAddress != nullptr && *csvAddress != '\0' && !plat::isLoopbackAddress(csvAddress) ? csvAddress : "");
  if (!worker.openPipe(root)) return zel::kExitStartFailed;
  if (!worker.openQueueObjects()) return zel::kExitStartFailed;
  worker.openJobNote();
  worker.watchCancels();

  std::array<char, zel::kOciErrorBufSize> errorText{};
  int rc = ocidb_begin(conInf.database, conInf.userName, conInf.password, errorText.data());
  int err = errno;
  std::memset(conInf.password, 0, sizeof conInf.password);
  if (rc != 0) {
    // The database's message may end in a line feed; a log line must not.
    for (char& c : errorText) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    kLog(logtext::kLogonNG, errorText.data(), err, index);
    ocidb_end();
    kLog.line(zel::kLogStopText);
    return zel::kExitStartFailed;
  }

  worker.tellCsvReceiver();
  worker.run();
  return 0;
}
