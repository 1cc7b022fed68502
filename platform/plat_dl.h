// Shared libraries loaded at run time (the CGI gateway's application
// libraries): dlopen with every symbol bound at load time, dlsym, dlclose.
#ifndef ZEL_PLATFORM_PLAT_DL_H
#define ZEL_PLATFORM_PLAT_DL_H

#include <string>

namespace plat {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { unload(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads `path` as given (a name without "/" is searched the loader's way).
  // RTLD_NOW: an unresolved symbol fails the load, not a later call. On
  // failure returns false; error() is the system error code (why the file
  // could not be opened, e.g. ENOENT; ELIBBAD for a file that is no usable
  // library) and errorText() the loader's message. An empty path fails with ENOENT: dlopen("") would hand back the
  // running program itself.
  bool load(const char* path);

  // Address of an exported function, or null when the library has none of
  // that name (errorText() then says why).
  void* symbol(const char* name);

  // Unloads the library, if loaded. Code and data of the library are gone
  // afterwards: nothing it handed out may be used again.
  void unload();

  bool loaded() const { return handle_ != nullptr; }
  int error() const { return error_; }
  const std::string& errorText() const { return errorText_; }

 private:
  void* handle_ = nullptr;
  int error_ = 0;
  std::string errorText_;
};

// Address of a function that the running program itself exports (the CGI
// gateway's own exports, for a library it loaded), or null. Windows has no
// weak references across modules: this is their form there.
void* programSymbol(const char* name);

}  // namespace plat

#endif
