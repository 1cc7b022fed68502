// Registration of the service with systemd: the unit file in the unit folder
// (/etc/systemd/system, or the folder that ZEL_SYSTEMD_DIR names, so tests
// can use a folder of their own), and a reload of systemd where it runs.
#ifndef ZEL_PLATFORM_PLAT_SERVICE_UNIT_H
#define ZEL_PLATFORM_PLAT_SERVICE_UNIT_H

#include <string>

namespace plat {

enum class UnitResult {
  kDone,       // registered / removed
  kNoManager,  // the unit folder is not there: no service manager to talk to
  kFailed,     // exists already (register), not registered (remove), or an I/O error
};

std::string serviceUnitDir();

// Writes <dir>/<name>.service with unitText (whole, or not at all); fails
// when the unit exists.
[[nodiscard]] UnitResult serviceRegister(const std::string& name, const std::string& unitText);

// Removes <dir>/<name>.service.
[[nodiscard]] UnitResult serviceUnregister(const std::string& name);

// Removes the unit file at unitPath (then reloads systemd where it runs).
// kNoManager when its folder is not there.
[[nodiscard]] UnitResult serviceUnregisterFile(const std::string& unitPath);

// Where the running systemd loaded the unit from (systemctl show -p
// FragmentPath); empty where systemd does not run or knows no such unit.
std::string serviceUnitPathFromManager(const std::string& name);

}  // namespace plat

#endif
