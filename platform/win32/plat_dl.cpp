#include "plat_dl.h"

#include <cerrno>

#include "win_error.h"

namespace plat {

namespace {
std::string messageOf(DWORD code) {
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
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
  // A path with a folder in it names that file, from the current folder
  // when relative, as dlopen takes it ("..\\svrbin\\webApl.dll" of the
  // function table); the loader takes only full paths with the search
  // below. The library's own folder first for the libraries it needs, then
  // the system's: never the current folder, which a web server chooses.
  std::wstring file = win::widen(path);
  if (file.find_first_of(L"\\/") != std::wstring::npos) {
    wchar_t full[MAX_PATH * 2];
    const DWORD n = ::GetFullPathNameW(file.c_str(), MAX_PATH * 2, full, nullptr);
    if (n > 0 && n < MAX_PATH * 2) file.assign(full, n);
  }
  HMODULE m = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (m == nullptr) {
    const DWORD code = ::GetLastError();
    error_ = win::setErrnoFrom(code);
    if (code == ERROR_MOD_NOT_FOUND) error_ = ENOENT;
    if (code == ERROR_BAD_EXE_FORMAT) error_ = ENOEXEC;
    errorText_ = std::string(path) + ": " + messageOf(code);
    return false;
  }
  handle_ = m;
  return true;
}

void* DynamicLibrary::symbol(const char* name) {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  FARPROC addr = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (addr == nullptr) errorText_ = std::string(name) + ": " + messageOf(::GetLastError());
  return reinterpret_cast<void*>(addr);
}

void DynamicLibrary::unload() {
  if (handle_ != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

void* programSymbol(const char* name) {
  HMODULE program = ::GetModuleHandleW(nullptr);
  if (program == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(program, name));
}

}  // namespace plat
