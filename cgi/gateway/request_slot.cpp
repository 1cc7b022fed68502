// The request slot of zelCgiScript.fcgi: its request process forked,
// handed a request, reaped.
#include "request_slot.h"

#include <array>
#include <cerrno>
#include <new>

#include "plat_memfile.h"
#include "plat_net.h"
#include "plat_wait.h"
#include "request_channel.h"
#include "request_process.h"

namespace zel::gateway {

bool RequestSlot::ready() {
  if (pid_ > 0) return true;
  if (!body_.valid() && !plat::memoryFile("zel-body", body_)) return false;
  if (!page_.valid() && !plat::memoryFile("zel-page", page_)) return false;
  if (answering_ == nullptr) {
    if (!shared_.open(sizeof(std::atomic<uint32_t>))) return false;
    answering_ = new (shared_.data()) std::atomic<uint32_t>(0);
  }
  plat::Fd ours;
  plat::Fd theirs;
  if (!plat::socketPair(ours, theirs)) return false;
  int pid = plat::forkBoundChild();
  if (pid < 0) return false;
  if (pid == 0) {
    ours.reset();
    runRequestProcess(theirs.get(), body_.get(), page_.get(), answering_);
  }
  pid_ = pid;
  served_ = 0;
  channel_ = std::move(ours);
  return true;
}

bool RequestSlot::start(const std::vector<std::string>& environment, const std::string& body, int connection,
                        uint16_t requestId) {
  if (!ready()) return false;
  answering_->store(0);
  // Both files are ours to prepare: the child's standard input and output
  // are the same open files, offsets included, so the page file emptied and
  // rewound here is where the child writes from the start.
  if (!plat::replaceFileContent(body_.get(), body.data(), body.size()) || !plat::rewindEmpty(page_.get())) {
    return false;
  }
  if (sendRequest(channel_.get(), environment, connection, requestId)) return true;
  // The request process ended while it waited (killed from outside): the
  // request has not run, a new one takes it.
  plat::ChildEnd idle;
  (void)reapChild(idle);  // how the idle child ended does not matter
  return ready() && sendRequest(channel_.get(), environment, connection, requestId);
}

RequestOutcome RequestSlot::finish(plat::ChildEnd& end) {
  char done = 0;
  long r = plat::receiveSome(channel_.get(), &done, 1);
  if (r == 1 && done == kRequestDone) {
    countServed();
    return RequestOutcome::kPage;
  }
  // The child is gone, or broke the protocol and is ended: how it ended
  // decides.
  if (r == 1 && pid_ > 0) plat::killChild(pid_);
  if (!reapChild(end)) return RequestOutcome::kFailed;
  return end.signaled ? RequestOutcome::kCrashed : RequestOutcome::kExited;
}

bool RequestSlot::answered() const { return answering_ != nullptr && answering_->load() == kAnswered; }

void RequestSlot::countServed() {
  if (++served_ >= requestsPerProcess_) endChild();
}

RequestOutcome RequestSlot::abandon() {
  if (pid_ > 0) plat::killChild(pid_);
  plat::ChildEnd end;
  (void)reapChild(end);  // killed on purpose: the outcome is the client's leaving
  return RequestOutcome::kClientGone;
}

bool RequestSlot::forwardPage(const std::function<bool(const char*, size_t)>& write) const {
  std::array<char, 65536> piece;
  for (uint64_t offset = 0;;) {
    long n = plat::readAt(page_.get(), piece.data(), piece.size(), offset);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write(piece.data(), static_cast<size_t>(n))) return false;
    // The request process has finished writing: a short read is the end.
    if (static_cast<size_t>(n) < piece.size()) return true;
    offset += static_cast<uint64_t>(n);
  }
}

bool RequestSlot::reapChild(plat::ChildEnd& end) {
  channel_.reset();
  if (pid_ <= 0) return false;
  int pid = pid_;
  pid_ = -1;
  return plat::waitChildEnd(pid, end);
}

void RequestSlot::endChild() {
  // Closing the channel ends the child's loop; it is reaped at once.
  plat::ChildEnd end;
  (void)reapChild(end);  // ended on purpose: how does not matter
}

}  // namespace zel::gateway
