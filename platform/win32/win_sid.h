// The uid_t of an account on Windows: each security identifier (SID) the
// process meets gets a number of its own, from 1000 up (never 0, root's on
// POSIX), the same SID always the same number. Valid in this process only.
#ifndef ZEL_PLATFORM_WIN32_WIN_SID_H
#define ZEL_PLATFORM_WIN32_WIN_SID_H

#include "plat_ids.h"
#include "win_error.h"

#include <vector>

namespace plat::win32 {

uid_t uidOfSid(PSID sid);
// The SID behind a number uidOfSid gave; false for any other number.
[[nodiscard]] bool sidOfUid(uid_t uid, std::vector<BYTE>& sid);
// The user SID of a process's token (the account it runs as).
[[nodiscard]] bool processUser(HANDLE process, uid_t& out);
// The same for the process with id pid.
[[nodiscard]] bool processUserOf(DWORD pid, uid_t& out);

}  // namespace plat::win32

#endif
