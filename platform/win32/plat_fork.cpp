#include "plat_fork.h"

namespace plat {

// No fork on Windows: a child is a new program and inherits no objects.
void atForkChild(void (*)()) {}

}  // namespace plat
