/*
 * Sets up an installation for the tests and then watches it only from outside, through its log
 * file, /proc and the escort port. The folder of programs and the connection file have to be in
 * place before a program that uses them is started. No result is kept between calls: each query
 * reads the log or /proc afresh, which is what lets waitForLog poll by simply counting again.
 */
#include "requestpath_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zel_coninf.h"
#include "zel_limits.h"
#include "zel_message.h"

namespace rp {

namespace fs = std::filesystem;

void useWorkerProgram(const zt::TempHome& home, const std::string& workerProgram) {
  std::string svrbin = home.path("svrbin");
  // Removes the link itself, not the folder it points to. A second call for the same home would
  // throw here, because svrbin is by then a folder with entries.
  fs::remove(svrbin);
  fs::create_directory(svrbin);
  // A relative link target would be resolved from inside svrbin, so the path is made absolute
  // first.
  std::string bin = fs::absolute(zt::binDir()).string();
  for (const auto& entry : fs::directory_iterator(bin)) {
    std::string name = entry.path().filename().string();
    if (name == "zelJobSession") continue;
    fs::create_symlink(entry.path(), svrbin + "/" + name);
  }
  fs::create_symlink(workerProgram, svrbin + "/zelJobSession");
}

std::string helperProgram(const std::string& name) { return zt::buildDir() + "/helpers/" + name; }

std::unique_ptr<zt::Child> startStandInServer() {
  return std::make_unique<zt::Child>(helperProgram("zelServer"), std::vector<std::string>{});
}

void writeConInf(const zt::TempHome& home, const std::string& database, const std::string& user,
                 const std::string& password, const std::string& connection) {
  std::string path = home.path(zel::kConInfRelPath);
  int rc = zel::writeConInf(path.c_str(), database, user, password, connection, zel::conInfTimeSeed());
  if (rc != zel::kConInfWriteOk) ADD_FAILURE() << "writeConInf: " << rc;
}

std::vector<std::string> logMessages(const zt::TempHome& home, const std::string& component) {
  std::vector<std::string> out;
  // Cut, then padded to the column width, so the whole column is compared and "zelExecJob" cannot
  // match a longer name that starts the same way.
  std::string field = component.substr(0, zel::kLogNameWidth);
  field.resize(zel::kLogNameWidth, ' ');
  for (const std::string& line : zt::splitLines(zt::readFile(home.path("log/zelLog.txt")))) {
    if (line.size() < zel::kLogBodyOverhead) continue;
    if (line.compare(zel::kTimeStampLen + 1, zel::kLogNameWidth, field) != 0) continue;
    out.push_back(line.substr(zel::kLogBodyOverhead));
  }
  return out;
}

int countLog(const zt::TempHome& home, const std::string& component, const std::string& message) {
  int n = 0;
  for (const std::string& m : logMessages(home, component)) n += m == message;
  return n;
}

bool waitForLog(const zt::TempHome& home, const std::string& component, const std::string& message, int times,
                int timeoutMs) {
  return zt::waitUntil([&] { return countLog(home, component, message) >= times; }, timeoutMs);
}

std::string cgiRequest(const std::string& payload, int timeoutMs) {
  int fd = zt::connectPort(zel::kPortEscort);
  if (fd < 0) return "";
  char header[zel::kHeaderSize];
  zel::formatHeader(header, zel::kCmdCgiRequest, static_cast<long>(payload.size()), 0);
  std::string reply;
  // A refused connection, a failed send and a missing reply all come back as "".
  if (zt::sendBytes(fd, std::string(header, sizeof header) + payload)) reply = zt::readToClose(fd, timeoutMs);
  ::close(fd);
  return reply;
}

bool sendFinish() {
  int fd = zt::connectPort(zel::kPortEscort);
  if (fd < 0) return false;
  char header[zel::kHeaderSize];
  zel::formatHeader(header, zel::kCmdFinish, 0, 0);
  bool ok = zt::sendBytes(fd, std::string(header, sizeof header));
  // Waits up to 5 s for the peer to close; the result tells only whether the bytes were sent.
  zt::readToClose(fd, 5000);
  ::close(fd);
  return ok;
}

bool processGone(int pid) {
  std::string stat = zt::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may hold ')' itself, so the state letter is looked
  // for after the last one: "42 (a) b) Z 1" gives Z.
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0 || stat.compare(close, 4, ") X ") == 0;
}

std::vector<ProcessInfo> processesOf(const std::string& program) {
  std::vector<ProcessInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pidText = entry.path().filename().string();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(pidText);
    // A process can end between the listing and the reads; if it goes after this check, its empty
    // command line drops it below.
    if (processGone(pid)) continue;
    std::string cmdline = zt::readFile(entry.path().string() + "/cmdline");
    std::vector<std::string> args;
    std::stringstream ss(cmdline);
    for (std::string a; std::getline(ss, a, '\0');) args.push_back(a);
    if (args.empty() || args[0] != program) continue;
    out.push_back({pid, args.size() > 1 ? args[1] : ""});
  }
  return out;
}

}  // namespace rp
