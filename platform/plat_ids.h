// Account and group numbers. Windows has none: an account is a SID, and the
// number that stands for it there is the SID's last sub-authority (its
// relative id), which tells the accounts of one machine apart.
#ifndef ZEL_PLATFORM_PLAT_IDS_H
#define ZEL_PLATFORM_PLAT_IDS_H

#include <sys/types.h>

#if defined(_WIN32)
typedef unsigned int uid_t;
typedef unsigned int gid_t;
#endif

#endif
