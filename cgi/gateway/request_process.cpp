#include "request_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "keep_note.h"
#include "plat_child.h"
#include "plat_fd.h"
#include "plat_memfile.h"
#include "plat_net.h"
#include "plat_path.h"
#include "page_records.h"
#include "request_channel.h"
#include "serve_request.h"
#include "zel_limits.h"

namespace zel::gateway {

namespace {

// The channel's descriptor in the child: right after the standard three.
constexpr int kChildChannel = 3;

// The page file (standard output, offsets shared with the supervisor) read
// whole. Its room is kept from request to request: a page smaller than the
// room takes one read.
class PageText {
 public:
  bool read() {
    size_ = 0;
    for (;;) {
      if (size_ == room_) grow();
      long n = plat::readAt(1, data_.get() + size_, room_ - size_, size_);
      if (n < 0) return false;
      size_ += static_cast<size_t>(n);
      // The page is complete: a short read is its end.
      if (size_ < room_) return true;
    }
  }
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  void grow() {
    const size_t room = room_ == 0 ? 65536 : 2 * room_;
    std::unique_ptr<char[]> larger(new char[room]);
    if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
    data_ = std::move(larger);
    room_ = room;
  }

  std::unique_ptr<char[]> data_;
  size_t room_ = 0;
  size_t size_ = 0;
};

// The page to the web server on the connection handed over with the
// request. Nothing left to tell when that fails: the web server has gone.
void answerWebServer(const HandedConnection& connection, std::atomic<uint32_t>* answering, PageText& page) {
  const bool read = page.read();
  answering->store(kAnswerSending);
  (void)sendPageRecords(connection.fd.get(), connection.requestId, read ? page.text() : std::string_view{});
  // At once, not after the clean-up below: the supervisor may prepare the
  // files and send the next request now; it is read after the clean-up.
  answering->store(kAnswered);
}

}  // namespace

void runRequestProcess(int channel, int body, int page, std::atomic<uint32_t>* answering) {
  // Standard input and output become the two files; the channel moves to a
  // known place and everything else inherited (the listener of the web
  // server, a connection of the supervisor) is closed.
  if (!plat::replaceDescriptor(body, 0) || !plat::replaceDescriptor(page, 1) ||
      !plat::replaceDescriptor(channel, kChildChannel, true)) {
    ::_exit(0);
  }
  plat::closeDescriptorsFrom(kChildChannel + 1);
  plat::Fd home;
  if (!plat::openWorkingDir(home)) ::_exit(0);

  // Kept for many requests: the modules' procCmd keeps its connection too.
  noteKeepsConnection();
  LoadedLibraries kept;
  // Each request's environment replaces the process's, and the log writer
  // of a module loaded for a request reads ZEL_LOG_KEEP from it: the
  // process's choice (zelCgiScript.fcgi's start) goes back in every time.
  const bool keepLogs = plat::numberSetting(zel::kLogKeepEnv, 0, 1, 0) == 1;
  std::vector<std::string> environment;
  HandedConnection connection;
  PageText pageText;
  while (receiveRequest(kChildChannel, environment, connection)) {
    plat::replaceEnvironment(environment);
    if (keepLogs) plat::setSetting(zel::kLogKeepEnv, "1");
    // Both stdio streams start over at offset 0: the FastCGI process has
    // written this request's body and emptied and rewound the page file
    // (the same open file as descriptor 1), so the previous page is gone.
    std::clearerr(stdin);
    std::fseek(stdin, 0, SEEK_SET);
    std::fflush(stdout);
    std::clearerr(stdout);
    std::fseek(stdout, 0, SEEK_SET);
    try {
      serveRequest(&kept);
    } catch (...) {
      // Out of memory while reading the request: ends like any failed one.
    }
    std::fflush(stdout);
    const bool handed = connection.valid();
    if (handed) {
      answerWebServer(connection, answering, pageText);
      connection.fd.reset();
    }
    // Nothing of this request reaches the next: no variable, no folder a
    // module changed to.
    plat::clearEnvironment();
    if (!plat::returnToDir(home)) break;
    if (handed) continue;
    const char done = kRequestDone;
    if (plat::sendAll(kChildChannel, &done, 1) != 0) break;
  }
  // Without running the modules' destructors or flushing anything twice.
  ::_exit(0);
}

}  // namespace zel::gateway
