#include "request_process.h"

#include <unistd.h>

#include <cstdio>

#include "keep_note.h"
#include "plat_child.h"
#include "plat_fd.h"
#include "plat_memfile.h"
#include "plat_net.h"
#include "plat_path.h"
#include "request_channel.h"
#include "serve_request.h"
#include "zel_limits.h"

namespace zel::gateway {

namespace {

// The channel's descriptor in the child: right after the standard three.
constexpr int kChildChannel = 3;

}  // namespace

void runRequestProcess(int channel, int body, int page) {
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
  while (receiveRequest(kChildChannel, environment)) {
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
    // Nothing of this request reaches the next: no variable, no folder a
    // module changed to.
    plat::clearEnvironment();
    if (!plat::returnToDir(home)) break;
    const char done = kRequestDone;
    if (plat::sendAll(kChildChannel, &done, 1) != 0) break;
  }
  // Without running the modules' destructors or flushing anything twice.
  ::_exit(0);
}

}  // namespace zel::gateway
