// A client program of the system for the end-to-end runs that have no test
// program of their own (the Windows tree under Wine), on the interface the
// CGI side uses (procCmd of zelCgiCom):
//
//   request_client requests USER PASSWORD ROUNDS
//     logs on, reads the member list and each member's details, then asks
//     for the details ROUNDS times more in an order of its own: each reply
//     must be the one its request had before. Logs off. Exit 0 when every
//     call was answered with its own reply. procCmd serves one thread of a
//     process: clients at once are processes at once.
//   request_client stop SERVER_PROGRAM WAIT_MS
//     asks every process of SERVER_PROGRAM (the installation's zelServer) to
//     stop, the service's stop, then waits until no program of its folder
//     runs. Exit 0 when none is left.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "plat_procinfo.h"
#include "plat_time.h"
#include "zel_cgicom.h"

namespace {

// One call; the reply text ("LLLLLOK0body": length, status, the
// procedure's result digit, its reply) whole.
bool call(const std::string& request, std::string& reply) {
  char* text = nullptr;
  const int rc = procCmd(request.c_str(), &text);
  if (rc != 0) {
    std::fprintf(stderr, "request_client: procCmd(%.40s) = %d\n", request.c_str(), rc);
    return false;
  }
  reply = text;
  releaseReplyText(text);
  return true;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The procedure's reply of a call that succeeded, else "".
std::string bodyOf(const std::string& reply) {
  return reply.size() >= 8 && reply.compare(5, 3, "OK0") == 0 ? reply.substr(8) : "";
}

int requests(const std::string& user, const std::string& password, int rounds) {
  std::string reply;
  if (!call("procUserLogon," + user + "," + password, reply)) return 1;
  const std::string token = bodyOf(reply).substr(0, bodyOf(reply).find(','));
  if (token.size() != 32) {
    std::fprintf(stderr, "request_client: the logon failed\n");
    return 1;
  }
  std::string list;
  if (!call("procGetMemberList," + token + "," + user, list)) return 1;
  std::vector<std::string> ids;
  std::map<std::string, std::string> expected;
  for (const std::string& line : lines(bodyOf(list))) {
    const std::string id = line.substr(0, line.find(','));
    if (!call("procGetMemberInf," + token + "," + id, reply) || bodyOf(reply).empty()) return 1;
    ids.push_back(id);
    expected[id] = reply;
  }
  if (ids.size() < 2) {
    std::fprintf(stderr, "request_client: %zu members, too few to tell replies apart\n", ids.size());
    return 1;
  }
  int answered = 0, wrong = 0, failed = 0;
  const size_t start = static_cast<size_t>(plat::currentPid());  // each process its own order
  for (int r = 0; r < rounds; ++r) {
    const std::string& id = ids[(start + static_cast<size_t>(r)) % ids.size()];
    std::string got;
    if (!call("procGetMemberInf," + token + "," + id, got)) {
      ++failed;
    } else if (got != expected[id]) {
      ++wrong;
    } else {
      ++answered;
    }
  }
  const bool loggedOff = call("procUserLogoff," + token + "," + user, reply) && reply.compare(5, 3, "OK0") == 0;
  std::printf("request_client: %d requests, %d answered with their own reply, %d wrong, %d failed, %zu members\n",
              rounds, answered, wrong, failed, ids.size());
  return answered == rounds && loggedOff ? 0 : 1;
}

int stop(const std::string& server, int waitMs) {
  const std::string folder = server.substr(0, server.find_last_of("/\\"));
  std::vector<int> servers = plat::processesOfProgram(server);
  if (servers.empty()) {
    std::fprintf(stderr, "request_client: no %s runs\n", server.c_str());
    return 1;
  }
  for (int pid : servers) {
    if (!plat::signalStop(pid)) std::fprintf(stderr, "request_client: the stop of %d failed\n", pid);
  }
  const int64_t deadline = plat::monotonicMs() + waitMs;
  std::vector<int> left = plat::processesInFolder(folder);
  while (!left.empty() && plat::monotonicMs() < deadline) {
    plat::sleepMs(100);
    left = plat::processesInFolder(folder);
  }
  for (int pid : left) std::fprintf(stderr, "request_client: %s (%d) still runs\n", plat::programName(pid).c_str(), pid);
  std::printf("request_client: %zu zelServer stopped, %zu programs left\n", servers.size(), left.size());
  return left.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "requests" && argc == 5) return requests(argv[2], argv[3], std::atoi(argv[4]));
  if (what == "stop" && argc == 4) return stop(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: request_client requests USER PASSWORD ROUNDS\n"
               "       request_client stop SERVER_PROGRAM WAIT_MS\n");
  return 2;
}
