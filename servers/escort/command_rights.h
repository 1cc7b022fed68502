// What each command of port 10012 needs: the right its sender must hold,
// and whether the escort knows it at all. The reception asks it of a
// connection's first message, a kept connection's session of every later one.
#ifndef ZEL_SERVERS_ESCORT_COMMAND_RIGHTS_H
#define ZEL_SERVERS_ESCORT_COMMAND_RIGHTS_H

#include "zel_access.h"
#include "zel_message.h"

namespace zel::escort {

// Anything unknown only earns an error answer.
inline zel::Right rightOf(const zel::MessageHeader& h) {
  if (zel::isCommand(h, zel::kCmdCgiRequest)) return zel::Right::kClient;
  if (zel::isCommand(h, zel::kCmdFinish) || zel::isCommand(h, zel::kCmdRecord)) return zel::Right::kAdmin;
  return zel::Right::kAnyone;
}

inline bool knownCommand(const zel::MessageHeader& h) {
  return zel::isCommand(h, zel::kCmdCgiRequest) || zel::isCommand(h, zel::kCmdStatus) ||
         zel::isCommand(h, zel::kCmdRecord) || zel::isCommand(h, zel::kCmdFinish);
}

}  // namespace zel::escort

#endif
