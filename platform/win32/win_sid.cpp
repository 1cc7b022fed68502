#include "win_sid.h"

#include <mutex>

namespace plat::win32 {

namespace {
constexpr uid_t kFirstUid = 1000;
std::mutex lock;
std::vector<std::vector<BYTE>> known;  // index + kFirstUid is the number
}  // namespace

uid_t uidOfSid(PSID sid) {
  const BYTE* p = static_cast<const BYTE*>(sid);
  std::vector<BYTE> bytes(p, p + ::GetLengthSid(sid));
  std::lock_guard<std::mutex> g(lock);
  for (size_t i = 0; i < known.size(); ++i) {
    if (known[i] == bytes) return kFirstUid + static_cast<uid_t>(i);
  }
  known.push_back(std::move(bytes));
  return kFirstUid + static_cast<uid_t>(known.size() - 1);
}

bool sidOfUid(uid_t uid, std::vector<BYTE>& sid) {
  std::lock_guard<std::mutex> g(lock);
  if (uid < kFirstUid || uid - kFirstUid >= known.size()) {
    errno = ENOENT;
    return false;
  }
  sid = known[uid - kFirstUid];
  return true;
}

bool processUser(HANDLE process, uid_t& out) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return failWin32();
  DWORD len = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<BYTE> buf(len > 0 ? len : 1);
  const bool ok = ::GetTokenInformation(token, TokenUser, buf.data(), len, &len);
  if (!ok) failWin32();
  ::CloseHandle(token);
  if (!ok) return false;
  out = uidOfSid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
  return true;
}

bool processUserOf(DWORD pid, uid_t& out) {
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return failWin32();
  const bool ok = processUser(p, out);
  ::CloseHandle(p);
  return ok;
}

}  // namespace plat::win32
