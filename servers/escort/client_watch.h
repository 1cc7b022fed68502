// What a session that waits for a reply asks of the reception: to watch its
// client's end, and whether the client has gone (reception.h does it in its
// poll set). A separate face, so a session needs nothing else of the
// reception.
#ifndef ZEL_SERVERS_ESCORT_CLIENT_WATCH_H
#define ZEL_SERVERS_ESCORT_CLIENT_WATCH_H

#include "plat_fd.h"

namespace zel::escort {

class ClientWatch {
 public:
  // From now until unwatchClient(), the end of `client` marks `session`
  // gone and sets its session event. Without the registration the end is
  // only seen when the answer is sent: the call is never cancelled, which
  // is the safe side.
  virtual void watchClient(int session, const plat::Fd& client) = 0;
  // The request is done: its end no longer concerns the session. The
  // connection may stay registered (resting) for its next request.
  virtual void unwatchClient(int session) = 0;
  // Before the session closes the connection: no registration is left.
  virtual void forgetClient(int session) = 0;
  [[nodiscard]] virtual bool clientGone(int session) const = 0;

 protected:
  ~ClientWatch() = default;
};

}  // namespace zel::escort

#endif
