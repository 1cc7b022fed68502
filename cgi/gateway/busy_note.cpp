// zelGatewayNoteBusy, the gateway's export that procCmd calls on a busy
// answer, and the count it keeps (one request at a time per process).
#include "busy_note.h"

#include "zel_cgicom.h"

namespace zel::gateway {
namespace {

int busyNotes = 0;

}  // namespace

int gatewayBusyNotes() { return busyNotes; }

}  // namespace zel::gateway

ZEL_EXPORT void zelGatewayNoteBusy(void) noexcept { ++zel::gateway::busyNotes; }
