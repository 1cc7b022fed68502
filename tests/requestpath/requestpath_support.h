// Helpers for the request-path tests: an installation whose svrbin can hold
// a stand-in worker, the system log's lines per component, and a client that
// speaks "CGI_REQ_" to zelEscort.
#ifndef ZEL_TESTS_REQUESTPATH_REQUESTPATH_SUPPORT_H
#define ZEL_TESTS_REQUESTPATH_REQUESTPATH_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace rp {

// Turns the home's svrbin link into a folder of links to the built programs,
// with svrbin/zelJobSession pointing at `workerProgram` (a full path).
void useWorkerProgram(const zt::TempHome& home, const std::string& workerProgram);
// A test helper program (<build>/helpers/<name>).
std::string helperProgram(const std::string& name);
// The stand-in zelServer that the server process check finds.
std::unique_ptr<zt::Child> startStandInServer();

// Writes conf/coninf.dat with the system's own writer, which setConInf and
// setup share (it also writes a Connection text that they would refuse).
void writeConInf(const zt::TempHome& home, const std::string& database, const std::string& user,
                 const std::string& password, const std::string& connection);

// True once the process is gone or a zombie.
bool processGone(int pid);

// Messages of log/zelLog.txt written under `component`, in file order.
std::vector<std::string> logMessages(const zt::TempHome& home, const std::string& component);
int countLog(const zt::TempHome& home, const std::string& component, const std::string& message);
// Waits until `message` has been logged `times` times under `component`.
bool waitForLog(const zt::TempHome& home, const std::string& component, const std::string& message, int times = 1,
                int timeoutMs = 10000);

// Sends one "CGI_REQ_" with `payload` to port 10012 and reads the reply to
// the close: header and payload as they came ("" when nothing came).
std::string cgiRequest(const std::string& payload, int timeoutMs = 30000);
// Sends "FINISH__" (no reply comes).
bool sendFinish();

// The live processes started as `program` (argv[0], a full path such as
// the home's svrbin/zelJobSession, which names the installation), with their
// first argument.
struct ProcessInfo {
  int pid;
  std::string arg1;
};
std::vector<ProcessInfo> processesOf(const std::string& program);

}  // namespace rp

#endif
