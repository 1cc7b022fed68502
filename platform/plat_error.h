// The system error code of the last failed platform call (errno here).
#ifndef PLAT_ERROR_H
#define PLAT_ERROR_H

#include <cerrno>

namespace plat {

inline int lastError() { return errno; }

}  // namespace plat

#endif
