// The service under the service control manager: registered from a unit
// text (plat_service_unit), started by the manager, paused, continued and
// stopped through it, the state reported to it and to the state file
// (plat_service), then removed. The service is the ipc_peer program.
#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "plat_service_unit.h"
#include "test_support.h"
#include "zel_programs.h"

namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII names

class Manager {
 public:
  Manager() : h_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~Manager() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

DWORD stateOf(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// A registration left by an earlier run in the same prefix.
void removeLeftover(SC_HANDLE manager, const std::wstring& name) {
  if (SC_HANDLE s = ::OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status;
    ::ControlService(s, SERVICE_CONTROL_STOP, &status);
    ::DeleteService(s);
    ::CloseServiceHandle(s);
  }
}

}  // namespace

TEST(Service, RegisteredRunByTheManagerAndRemoved) {
  zt::TempHome home;
  zt::setEnv("ZEL_SYSTEMD_DIR", home.path("conf"));
  const std::string name = zel::kServiceName;
  Manager manager;
  ASSERT_NE(manager.get(), nullptr) << "no service manager";
  removeLeftover(manager.get(), wide(name));

  const std::string state = home.path("run/state.txt");
  const std::string unit = "[Unit]\nDescription=zel test service\n[Service]\nEnvironment=\"ZEL_IPC_PEER_SERVICE=" +
                           state + "\"\nExecStart=\"" + zt::buildDir() + "/helpers/ipc_peer\"\n";
  ASSERT_EQ(plat::serviceRegister(name, unit), plat::UnitResult::kDone);
  EXPECT_EQ(plat::serviceRegister(name, unit), plat::UnitResult::kFailed) << "registered already";
  const std::string record = home.path("conf/" + name + ".service");
  EXPECT_EQ(zt::readFile(record), unit) << "the record of the registration";

  SC_HANDLE service = ::OpenServiceW(manager.get(), wide(name).c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  // Wine's manager in a prefix just made by wineboot holds its lock for
  // minutes (a start of its own services that does not end); one that has
  // run before does not. The start waits for the lock, bounded, and the
  // test is skipped with that reason when it stays held.
  const int64_t lockedSince = ::GetTickCount64();
  DWORD startError = ERROR_SERVICE_DATABASE_LOCKED;
  while (startError == ERROR_SERVICE_DATABASE_LOCKED && ::GetTickCount64() - lockedSince < 30000) {
    startError = ::StartServiceW(service, 0, nullptr) ? ERROR_SUCCESS : ::GetLastError();
    if (startError == ERROR_SERVICE_DATABASE_LOCKED) ::Sleep(500);
  }
  if (startError == ERROR_SERVICE_DATABASE_LOCKED) {
    ::CloseServiceHandle(service);
    EXPECT_EQ(plat::serviceUnregisterFile(record), plat::UnitResult::kDone);
    zt::unsetEnv("ZEL_SYSTEMD_DIR");
    GTEST_SKIP() << "the service manager stayed locked for 30 s by a start of its own (fresh Wine prefix)";
  }
  ASSERT_EQ(startError, static_cast<DWORD>(ERROR_SUCCESS));
  auto reaches = [&](DWORD managerState, const char* fileState) {
    return zt::waitUntil(
        [&] { return stateOf(service) == managerState && zt::readFile(state) == std::string(fileState) + "\n"; },
        10000);
  };
  EXPECT_TRUE(reaches(SERVICE_RUNNING, "running")) << "state " << stateOf(service);
  SERVICE_STATUS status;
  ASSERT_TRUE(::ControlService(service, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_TRUE(reaches(SERVICE_PAUSED, "paused"));
  ASSERT_TRUE(::ControlService(service, SERVICE_CONTROL_CONTINUE, &status));
  EXPECT_TRUE(reaches(SERVICE_RUNNING, "running"));
  ASSERT_TRUE(::ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(reaches(SERVICE_STOPPED, "stopped"));
  ::CloseServiceHandle(service);

  EXPECT_EQ(plat::serviceUnregisterFile(record), plat::UnitResult::kDone);
  EXPECT_EQ(::OpenServiceW(manager.get(), wide(name).c_str(), SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_FALSE(zt::fileExists(record));
  EXPECT_EQ(plat::serviceUnregisterFile(record), plat::UnitResult::kFailed) << "not registered";
  zt::unsetEnv("ZEL_SYSTEMD_DIR");
}
