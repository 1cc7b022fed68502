// The account, group and mode types the platform interface speaks in.
// Windows has no numeric accounts: there an account's uid_t is a number the
// Win32 layer gives each security identifier (SID) it meets, stable within
// one process only, so these values are compared, never stored or sent.
#ifndef ZEL_PLATFORM_PLAT_TYPES_H
#define ZEL_PLATFORM_PLAT_TYPES_H

#include <sys/types.h>

#ifdef _WIN32
typedef unsigned int uid_t;
typedef unsigned int gid_t;
#endif

#endif
