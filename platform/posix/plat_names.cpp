// The POSIX side of the object names: "/zel.<hash>.<key>/<name>", the part
// before the slash the folder of one start's objects (plat_shm.cpp).
#include "plat_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "names_scope.h"
#include "plat_fd.h"

namespace plat {

namespace names {

const char kKeySeparator[] = "/";

std::string canonicalRoot(std::string_view root) {
  std::string in(root);
  char buf[PATH_MAX];
  if (!in.empty() && ::realpath(in.c_str(), buf) != nullptr) return buf;
  while (in.size() > 1 && in.back() == '/') in.pop_back();
  return in;
}

// A key file that another account owns or could read or change is never
// trusted.
std::string readKey(const std::string& keyPath) {
  Fd f(::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!f.valid()) return errno == ENOENT ? "" : kUntrustedKey;
  struct stat st;
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return kUntrustedKey;
  char hex[kKeyHexLen + 1] = {};
  ssize_t n = ::read(f.get(), hex, kKeyHexLen);
  if (n != static_cast<ssize_t>(kKeyHexLen)) return kUntrustedKey;
  for (char c : std::string_view(hex, kKeyHexLen))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return kUntrustedKey;
  return std::string(hex, kKeyHexLen);
}

// Inode and modification time: a key file replaced whole is a new inode.
std::string keyStamp(const std::string& keyPath) {
  struct stat st;
  if (::stat(keyPath.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::string rootPart(const std::string& tag) { return "/zel." + tag + "."; }

}  // namespace names

bool randomBytes(void* out, size_t size) {
  auto* raw = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(raw + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
