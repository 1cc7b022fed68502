// The start-up that zelExecJob and zelJobSession share: the program's start
// line, then the installation root and its connection file. What comes
// after (the worker count, the worker index, the logon) is each program's
// own.
#ifndef ZEL_LIBS_SERVERSTART_SERVER_START_H
#define ZEL_LIBS_SERVERSTART_SERVER_START_H

#include <string>

#include "zel_coninf.h"
#include "zel_sockcom.h"

namespace zel::serverstart {

// What the start-up found. The password is wiped when the settings end, or
// earlier by wipePassword() once the program no longer needs it.
class StartSettings {
 public:
  StartSettings() = default;
  ~StartSettings() { wipePassword(); }
  StartSettings(const StartSettings&) = delete;
  StartSettings& operator=(const StartSettings&) = delete;

  const std::string& root() const { return root_; }
  const zel::ConInfFields& conInf() const { return conInf_; }
  void wipePassword();

 private:
  friend bool beginServer(const zel::Logger& log, StartSettings& out);
  std::string root_;
  zel::ConInfFields conInf_{};
};

// Logs the start line through `log`, then reads the installation root and
// <root>/conf/coninf.dat into `out`. False when the program cannot start
// (an unreadable connection file is logged; a missing root is not, as
// before any server could say where); the caller then ends with
// zel::kExitStartFailed.
[[nodiscard]] bool beginServer(const zel::Logger& log, StartSettings& out);

}  // namespace zel::serverstart

#endif
