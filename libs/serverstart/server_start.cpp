#include "server_start.h"

#include <cstring>

#include "plat_path.h"
#include "zel_logrecord.h"
#include "zel_logtext.h"

namespace zel::serverstart {

void StartSettings::wipePassword() {
  // volatile: the store must happen though the buffer is not read again.
  volatile char* p = conInf_.password;
  for (size_t i = 0; i < sizeof conInf_.password; ++i) p[i] = '\0';
}

bool beginServer(const zel::Logger& log, StartSettings& out) {
  zel::keepLogConnectionsByDefault();
  log.line(zel::kLogStartText);
  if (!plat::installRoot(out.root_)) return false;
  if (zel::getHomeConInf(out.root_, out.conInf_) != 0) {
    log(zel::logtext::kConnectionFileNG);
    return false;
  }
  return true;
}

}  // namespace zel::serverstart
