#include "plat_procinfo.h"
#include "test_listen.h"

namespace zt {

bool listening(int port) { return plat::loopbackListening(static_cast<uint16_t>(port)); }

}  // namespace zt
