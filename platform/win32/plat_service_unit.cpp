// Registration of the service on Windows: the service control manager gets
// the service (CreateService: the program of the unit's ExecStart, started
// automatically, its Environment lines as the service's environment in the
// registry), and the unit text is kept as the record of the registration in
// the unit folder (ZEL_SYSTEMD_DIR, else %ProgramData%\zel), where uninstall
// reads which installation it belongs to.
//
// The service runs as the local system account: an account of its own
// would need a password the manager keeps, which setup does not have.
#include "plat_service_unit.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "plat_file.h"
#include "win_util.h"

namespace plat {
namespace {

bool isDirectory(const std::string& path) {
  DWORD a = ::GetFileAttributesW(win::widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string unitPath(const std::string& name) { return serviceUnitDir() + "/" + name + ".service"; }

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = file.rfind(".service");
  return dot == std::string::npos ? file : file.substr(0, dot);
}

// The value of a unit line: the quoted form setup writes ("...", with \\,
// \", %% and $$), or the bare rest of the line.
std::string unitValue(const std::string& raw) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return raw;
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 2 < raw.size()) c = raw[++i];
    else if ((c == '%' || c == '$') && raw[i + 1] == c && i + 2 < raw.size()) ++i;
    out.push_back(c);
  }
  return out;
}

struct UnitFields {
  std::string execStart;
  std::string description;
  std::vector<std::string> environment;
};

UnitFields parseUnit(const std::string& text) {
  UnitFields f;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    auto take = [&](const char* key, std::string& into) {
      const std::string k(key);
      if (line.compare(0, k.size(), k) != 0) return false;
      into = unitValue(line.substr(k.size()));
      return true;
    };
    std::string value;
    if (take("ExecStart=", value)) f.execStart = value;
    else if (take("Description=", value)) f.description = value;
    else if (take("Environment=", value)) f.environment.push_back(value);
  }
  return f;
}

// The program's path as the manager starts it: backslashes, ".exe", quoted.
std::wstring binaryPathOf(std::string program) {
  for (char& c : program)
    if (c == '/') c = '\\';
  size_t slash = program.rfind('\\');
  if (program.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) program += ".exe";
  // The manager starts it from its own folder: the path must be whole.
  std::wstring path = win::widen(program);
  wchar_t full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
  if (n > 0 && n < MAX_PATH * 2) path.assign(full, n);
  return L"\"" + path + L"\"";
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

bool setServiceEnvironment(const std::string& name, const std::vector<std::string>& entries) {
  std::wstring multi;
  for (const std::string& e : entries) multi += win::widen(e) + L'\0';
  multi += L'\0';
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + win::widen(name);
  HKEY k = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return false;
  const bool ok = ::RegSetValueExW(k, L"Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                                   static_cast<DWORD>(multi.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  ::RegCloseKey(k);
  return ok;
}

UnitResult createService(const std::string& name, const UnitFields& unit) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) return UnitResult::kNoManager;
  const std::wstring wname = win::widen(name);
  const std::wstring binary = binaryPathOf(unit.execStart);
  ScHandle service(::CreateServiceW(manager.get(), wname.c_str(), wname.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                    binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.get() == nullptr) return win::setErrnoFromLast(), UnitResult::kFailed;
  if (!unit.description.empty()) {
    std::wstring text = win::widen(unit.description);
    SERVICE_DESCRIPTIONW d{text.data()};
    ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &d);
  }
  if (!setServiceEnvironment(name, unit.environment)) {
    ::DeleteService(service.get());  // a service without its root could not start
    return UnitResult::kFailed;
  }
  return UnitResult::kDone;
}

UnitResult deleteService(const std::string& name) {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return UnitResult::kNoManager;
  ScHandle service(::OpenServiceW(manager.get(), win::widen(name).c_str(), DELETE));
  if (service.get() == nullptr) return win::setErrnoFromLast(), UnitResult::kFailed;
  return ::DeleteService(service.get()) ? UnitResult::kDone : UnitResult::kFailed;
}

}  // namespace

std::string serviceUnitDir() {
  const char* dir = std::getenv("ZEL_SYSTEMD_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  const char* data = std::getenv("ProgramData");
  return std::string(data != nullptr && *data != '\0' ? data : "C:\\ProgramData") + "\\zel";
}

UnitResult serviceRegister(const std::string& name, const std::string& unitText) {
  const std::string dir = serviceUnitDir();
  if (std::getenv("ZEL_SYSTEMD_DIR") == nullptr) ::CreateDirectoryW(win::widen(dir).c_str(), nullptr);
  if (!isDirectory(dir)) return UnitResult::kNoManager;
  const UnitFields unit = parseUnit(unitText);
  if (unit.execStart.empty()) {
    errno = EINVAL;
    return UnitResult::kFailed;
  }
  const std::string path = unitPath(name);
  // The record's final name first: an existing registration is never replaced.
  HANDLE guard = ::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (guard == INVALID_HANDLE_VALUE) return win::setErrnoFromLast(), UnitResult::kFailed;
  ::CloseHandle(guard);
  UnitResult r = createService(name, unit);
  if (r == UnitResult::kDone && !replaceFileWhole(path, unitText, 0644)) {
    (void)deleteService(name);
    r = UnitResult::kFailed;
  }
  if (r != UnitResult::kDone) ::DeleteFileW(win::widen(path).c_str());
  return r;
}

UnitResult serviceUnregister(const std::string& name) { return serviceUnregisterFile(unitPath(name)); }

UnitResult serviceUnregisterFile(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || !isDirectory(path.substr(0, slash))) return UnitResult::kNoManager;
  const UnitResult r = deleteService(baseName(path));
  if (r == UnitResult::kNoManager) return r;
  // The record goes with the registration, and alone when the manager no
  // longer knew the service (removed by hand).
  const bool removed = ::DeleteFileW(win::widen(path).c_str()) != FALSE;
  return r == UnitResult::kDone || removed ? UnitResult::kDone : UnitResult::kFailed;
}

// The manager does not know the record file: uninstall finds it in the
// unit folder.
std::string serviceUnitPathFromManager(const std::string&) { return ""; }

}  // namespace plat
