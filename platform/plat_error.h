// The system error code of a failed platform call is errno: every call of
// platform/ that fails leaves its code there (read it before any cleanup call
// can change it). This second name for it remains only for zelEscort's
// reception and procCmd, until they read errno too; new code reads errno.
#ifndef PLAT_ERROR_H
#define PLAT_ERROR_H

#include <cerrno>

namespace plat {

inline int lastError() { return errno; }

}  // namespace plat

#endif
