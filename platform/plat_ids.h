// Account and group numbers. Windows has none: an account is a SID, and the
// number that stands for it there is one the Win32 layer gives each SID it
// meets (win32/win_sid.h), the same SID always the same number: exact, but
// valid within one process only, so such numbers are compared, never
// stored or sent.
#ifndef ZEL_PLATFORM_PLAT_IDS_H
#define ZEL_PLATFORM_PLAT_IDS_H

#include <sys/types.h>

#if defined(_WIN32)
typedef unsigned int uid_t;
typedef unsigned int gid_t;
#endif

#endif
