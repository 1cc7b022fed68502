#include "plat_fd.h"

#include <unistd.h>

namespace plat {

void closeDescriptor(int fd) { ::close(fd); }

}  // namespace plat
