// The gateway's count of busy answers, kept by the program itself:
// procCmd reports each busy answer through zelGatewayNoteBusy, which the
// gateway programs export (exports.list), so the count is right also for an
// application library that links procCmd in and hides its own count.
#ifndef ZEL_CGI_GATEWAY_BUSY_NOTE_H
#define ZEL_CGI_GATEWAY_BUSY_NOTE_H

namespace zel::gateway {

// Busy answers noted in this process so far.
[[nodiscard]] int gatewayBusyNotes();

}  // namespace zel::gateway

#endif
