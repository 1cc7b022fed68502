#include "plat_dl.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// glibc's dlopen does not leave the cause of a failed open in errno; its
// message carries it as the error text ("x.so: cannot open shared object
// file: No such file or directory"). Anything else (not an ELF file, an
// unresolved symbol) is a library that cannot be used: ELIBBAD.
int loadErrorCode(int savedErrno, const char* text) {
  if (savedErrno != 0) return savedErrno;
  if (text != nullptr) {
    for (int code : {ENOENT, EACCES, ENOTDIR, ELOOP, ENAMETOOLONG, ENOMEM, EMFILE, ENFILE, EISDIR}) {
      const char* desc = ::strerrordesc_np(code);
      if (desc != nullptr && std::strstr(text, desc) != nullptr) return code;
    }
  }
  return ELIBBAD;
}

}  // namespace

bool DynamicLibrary::load(const char* path) {
  unload();
  error_ = 0;
  errorText_.clear();
  if (path == nullptr || path[0] == '\0') {
    error_ = ENOENT;
    errorText_ = "empty library path";
    return false;
  }
  errno = 0;
  handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    int saved = errno;  // before dlerror(), which may change it
    const char* text = ::dlerror();
    error_ = loadErrorCode(saved, text);
    errorText_ = text ? text : "dlopen failed";
    return false;
  }
  return true;
}

void* DynamicLibrary::symbol(const char* name) {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  ::dlerror();  // clear a stale message: a null address alone is not an error
  void* addr = ::dlsym(handle_, name);
  if (addr == nullptr) {
    const char* text = ::dlerror();
    errorText_ = text ? text : "symbol has a null address";
  }
  return addr;
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

void* programSymbol(const char* name) { return name != nullptr ? ::dlsym(RTLD_DEFAULT, name) : nullptr; }

}  // namespace plat
