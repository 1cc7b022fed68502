#include "supervisor.h"

#include <array>
#include <cerrno>

#include "plat_memfile.h"
#include "plat_net.h"
#include "plat_wait.h"
#include "request_channel.h"
#include "request_process.h"

namespace zel::gateway {

bool Supervisor::ready() {
  if (pid_ > 0) return true;
  if (!body_.valid() && !plat::memoryFile("zel-body", body_)) return false;
  if (!page_.valid() && !plat::memoryFile("zel-page", page_)) return false;
  plat::Fd ours;
  plat::Fd theirs;
  if (!plat::socketPair(ours, theirs)) return false;
  int pid = plat::forkBoundChild();
  if (pid < 0) return false;
  if (pid == 0) {
    ours.reset();
    runRequestProcess(theirs.get(), body_.get(), page_.get());
  }
  pid_ = pid;
  served_ = 0;
  channel_ = std::move(ours);
  return true;
}

namespace {

// FastCGI record type of the web server's abort of a request.
constexpr unsigned char kAbortRequest = 2;

// The web server has nothing more to send once the body is in: its end of
// the connection, or an abort record, means the request is no longer
// wanted. Anything else is left for the protocol library.
bool webServerGaveUp(int fd) {
  unsigned char head[2];
  long n = plat::peekAvailable(fd, head, sizeof head);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  return n == 2 && head[1] == kAbortRequest;
}

}  // namespace

// Until the request process reports (or ends): false when the web server
// gave the request up first.
bool Supervisor::awaitDoneOrAbort(int webServerFd) {
  int fds[2] = {channel_.get(), webServerFd};
  for (int watched = 2;;) {
    int ready = plat::waitAnyReadable(fds, watched, -1);
    if (ready != 1) return true;  // the request process, or a failed wait: read the channel
    if (webServerGaveUp(webServerFd)) return false;
    watched = 1;  // something else arrived; the answer still goes out
  }
}

RequestOutcome Supervisor::run(const std::vector<std::string>& environment, const std::string& body,
                               plat::ChildEnd& end, int webServerFd) {
  if (!ready()) return RequestOutcome::kFailed;
  // The page file is emptied by the child; the body is ours to write.
  if (!plat::replaceFileContent(body_.get(), body.data(), body.size()) || !plat::rewindEmpty(page_.get())) {
    return RequestOutcome::kFailed;
  }
  bool sent = sendRequest(channel_.get(), environment);
  if (!sent) {
    // The request process ended while it waited (killed from outside): the
    // request has not run, a new one takes it.
    plat::ChildEnd idle;
    (void)reapChild(idle);  // how the idle child ended does not matter
    sent = ready() && sendRequest(channel_.get(), environment);
  }
  if (sent && webServerFd >= 0 && !awaitDoneOrAbort(webServerFd)) {
    plat::killChild(pid_);
    (void)reapChild(end);  // killed on purpose: the outcome is the client's leaving
    return RequestOutcome::kClientGone;
  }
  char done = 0;
  long r = sent ? plat::receiveSome(channel_.get(), &done, 1) : -1;
  if (r == 1 && done == kRequestDone) {
    if (++served_ >= requestsPerProcess_) endChild();
    return RequestOutcome::kPage;
  }
  // The child is gone, or broke the protocol and is ended: how it ended
  // decides.
  if (r == 1 && pid_ > 0) plat::killChild(pid_);
  if (!reapChild(end)) return RequestOutcome::kFailed;
  return end.signaled ? RequestOutcome::kCrashed : RequestOutcome::kExited;
}

bool Supervisor::forwardPage(const std::function<bool(const char*, size_t)>& write) const {
  std::array<char, 65536> piece;
  for (uint64_t offset = 0;;) {
    long n = plat::readAt(page_.get(), piece.data(), piece.size(), offset);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write(piece.data(), static_cast<size_t>(n))) return false;
    offset += static_cast<uint64_t>(n);
  }
}

bool Supervisor::reapChild(plat::ChildEnd& end) {
  channel_.reset();
  if (pid_ <= 0) return false;
  int pid = pid_;
  pid_ = -1;
  return plat::waitChildEnd(pid, end);
}

void Supervisor::endChild() {
  // Closing the channel ends the child's loop; it is reaped at once.
  plat::ChildEnd end;
  (void)reapChild(end);  // ended on purpose: how does not matter
}

}  // namespace zel::gateway
