// Accounts on Windows. An account is a SID; its number here is the one
// win_sid.h gives that SID in this process. Owner and mode become the file's owner and a
// protected access list: the owner as the mode's owner bits allow, the
// local users as its "others" bits allow, the administrators and the system
// account always in full.
#include "plat_account.h"

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <vector>

#include "win_sid.h"
#include "win_util.h"

namespace plat {
namespace {

bool sidOfName(const std::string& name, std::vector<unsigned char>& sid, SID_NAME_USE& use) {
  if (name.empty()) return false;
  const std::wstring wide = win::widen(name);
  DWORD sidLen = 0, domainLen = 0;
  ::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sidLen, nullptr, &domainLen, &use);
  if (sidLen == 0) return false;
  sid.resize(sidLen);
  std::wstring domain(domainLen, L'\0');
  return ::LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sidLen, domain.data(), &domainLen, &use) != FALSE;
}

// The SID text a number stands for; "" for a number no SID was given.
std::wstring sidTextOf(unsigned uid) {
  std::vector<BYTE> sid;
  if (!win32::sidOfUid(uid, sid)) return {};
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid.data(), &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

std::string nameOf(unsigned uid) {
  std::vector<BYTE> sid;
  if (!win32::sidOfUid(uid, sid)) return {};
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  if (!::LookupAccountSidW(nullptr, sid.data(), name, &nameLen, domain, &domainLen, &use)) return {};
  return win::narrow(std::wstring_view(name, nameLen));
}

std::wstring rightsOf(unsigned bits) {  // rwx of one class
  if ((bits & 07) == 0) return {};
  std::wstring r;
  if (bits & 04) r += L"FR";
  if (bits & 02) r += L"FW";
  if (bits & 01) r += L"FX";
  return r;
}

}  // namespace

bool findAccount(const std::string& name, Account& out) {
  std::vector<unsigned char> sid;
  SID_NAME_USE use;
  if (!sidOfName(name, sid, use) || (use != SidTypeUser && use != SidTypeWellKnownGroup)) return false;
  out.uid = win32::uidOfSid(sid.data());
  out.gid = out.uid;  // a Windows account has no primary group that files carry
  return true;
}

bool findGroup(const std::string& name, gid_t& out) {
  std::vector<unsigned char> sid;
  SID_NAME_USE use;
  if (!sidOfName(name, sid, use) || (use != SidTypeGroup && use != SidTypeAlias && use != SidTypeWellKnownGroup))
    return false;
  out = win32::uidOfSid(sid.data());
  return true;
}

// Windows makes a service account when the service is registered to run as
// one ("NT SERVICE\<name>" or a managed account); an account with a password
// nobody knows would be of no use to the service manager. So an account
// that does not exist is not made here.
bool ensureSystemAccount(const std::string& name, const std::string&, Account& out) {
  if (findAccount(name, out)) return true;
  errno = ENOSYS;
  return false;
}

bool setOwnerAndMode(const std::string& path, uid_t uid, gid_t, mode_t mode) {
  std::wstring owner = uid == static_cast<uid_t>(-1) ? L"OW" : sidTextOf(uid);
  if (owner.empty()) {
    errno = EINVAL;
    return false;
  }
  std::wstring sddl = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
  const std::wstring ownerRights = rightsOf((mode >> 6) & 07);
  const std::wstring otherRights = rightsOf(mode & 07);
  if (!ownerRights.empty()) sddl += L"(A;OICI;" + ownerRights + L";;;" + owner + L")";
  if (!otherRights.empty()) sddl += L"(A;OICI;" + otherRights + L";;;BU)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return win::setErrnoFromLast(), false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  PSID ownerSid = nullptr;
  if (uid != static_cast<uid_t>(-1)) ::ConvertStringSidToSidW(owner.c_str(), &ownerSid);
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (ownerSid != nullptr) what |= OWNER_SECURITY_INFORMATION;
  std::wstring wide = win::widen(path);
  DWORD r = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, ownerSid, nullptr, dacl, nullptr);
  if (ownerSid != nullptr) ::LocalFree(ownerSid);
  ::LocalFree(sd);
  if (r != ERROR_SUCCESS) return win::setErrnoFrom(r), false;
  return true;
}

std::string accountName(uid_t uid) { return nameOf(uid); }

std::string groupName(gid_t gid) { return nameOf(gid); }

// A member of the administrators with its rights in force (an elevated
// token), or the system account.
bool runningAsRoot() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins))
    return false;
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  ::FreeSid(admins);
  return member != FALSE;
}

}  // namespace plat
