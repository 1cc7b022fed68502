// The gateway's own pages as texts, for the FastCGI program, which answers
// through libfcgi rather than standard output (open_memstream: POSIX).
#include <cstdio>
#include <cstdlib>

#include "waiting_room.h"

namespace zel::gateway {

namespace {

std::string pageOf(void (*write)(FILE*)) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return {};
  write(out);
  std::fclose(out);
  std::string page(text, size);
  std::free(text);
  return page;
}

}  // namespace

std::string waitingRoomPage() { return pageOf(writeWaitingRoom); }

std::string busyPage() { return pageOf(writeBusyPage); }

}  // namespace zel::gateway
