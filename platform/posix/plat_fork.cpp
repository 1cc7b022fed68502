#include "plat_fork.h"

#include <pthread.h>

namespace plat {

void atForkChild(void (*fn)()) { ::pthread_atfork(nullptr, nullptr, fn); }

}  // namespace plat
