#include "keep_note.h"

#include "zel_cgicom.h"

namespace zel::gateway {

namespace {
bool keepsConnection = false;
}  // namespace

void noteKeepsConnection() { keepsConnection = true; }

}  // namespace zel::gateway

ZEL_EXPORT int zelGatewayKeepsConnection(void) noexcept { return zel::gateway::keepsConnection ? 1 : 0; }
