// Gathers the state of one installation from /proc, the files under run/,
// zelEscort's status answers and the tail of the system log, then judges it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "escort_query.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_procinfo.h"
#include "system_status.h"
#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_message.h"
#include "zel_objects.h"
#include "zel_programs.h"
#include "zel_shm.h"

namespace zel::status {

namespace {

struct ServerProgram {
  const char* name;
  uint16_t port;
  const char* lostFile;  // a log receiver's count of lost records, else nullptr
};
constexpr ServerProgram kServers[] = {{"zelLogReceive", zel::kPortSystemLog, zel::kSystemLogLostFile},
                                      {zel::kGetCsvFileName, zel::kPortCsv, nullptr},
                                      {"zelEscort", zel::kPortEscort, nullptr},
                                      {"zelAplLog", zel::kPortAplLog, zel::kAplLogLostFile}};

// Enough of the log for the last few failures without reading a big file.
constexpr size_t kLogTailBytes = 64 * 1024;
constexpr size_t kSmallFileMax = 256;

int64_t epochMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An unreadable file and an empty first line both give "". Without a line break find returns npos,
// so substr takes the whole text.
std::string firstLine(const std::string& path) {
  std::string text;
  if (!plat::readFileBounded(path, kSmallFileMax, text)) return "";
  return text.substr(0, text.find('\n'));
}

// No file: nothing reported lost since the receiver started.
long long readLostCount(const std::string& path) {
  const std::string line = firstLine(path);
  if (line.empty() || line.size() > 18 || line.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtoll(line.c_str(), nullptr, 10);
}

// Returns 0 for anything that is not a plain positive pid. Ten characters are enough for
// INT32_MAX, and the range test catches what still passes: "4294967296" has ten digits but gives
// 0. A trailing blank or carriage return also gives 0.
int readPid(const std::string& path) {
  std::string line = firstLine(path);
  if (line.empty() || line.size() > 10 || line.find_first_not_of("0123456789") != std::string::npos) return 0;
  long v = std::strtol(line.c_str(), nullptr, 10);
  return v > 0 && v <= INT32_MAX ? static_cast<int>(v) : 0;
}

void collectServer(SystemStatus& s, const std::string& svrbin) {
  const std::string program = svrbin + "/" + zel::kServiceName;
  int pid = readPid(plat::homePath(s.root, zel::kServerPidFile));
  // The number in the pid file counts only while that process runs zelServer's program, so a
  // leftover file whose pid now belongs to another program is not taken for the server.
  if (!plat::processRuns(pid, program)) {
    // No pid file (an older start, or it was removed): look for the program.
    std::vector<int> pids = plat::processesOfProgram(program);
    pid = pids.empty() ? 0 : pids.front();
  }
  s.server.pid = pid;
  s.server.running = pid > 0;
  // Read even when no server was found, so state may hold the word a past run left behind. That is
  // why paused also asks for running.
  s.server.state = firstLine(plat::homePath(s.root, zel::kServerStateFile));
  s.server.paused = s.server.running && s.server.state == "paused";
}

// Each early return leaves available false and the counts at 0; judge reports that as
// queue_unavailable if zelEscort has a process.
void collectQueue(SystemStatus& s, int timeoutMs) {
  std::string line;
  int32_t w[zel::kShmStatusWords];
  if (!askEscort(zel::kCmdStatus, "", timeoutMs, line) || !parseStatusLine(line, w)) return;
  QueueInfo& q = s.queue;
  q.available = true;
  q.waitingRequests = w[2];
  q.runningRequests = w[3];
  q.waitingReplies = w[4];
  q.takeSlot = w[5];
  q.totalRequests = w[9];
  q.totalReplies = w[10];
  q.slotWraps = w[12];
  q.dataWraps = w[13];
  // The oldest waiting request lies in takeSlot; its requestTime says how
  // long it has waited (seconds, low 32 bits of the clock).
  if (q.waitingRequests > 0 && q.takeSlot >= 0 && q.takeSlot < zel::kShmSlotCount) {
    std::string record;
    int64_t requestTime = 0;
    // A second query, for the record itself. If it fails, the queue stays available and
    // oldestWaitSeconds stays 0, which never exceeds the wait limit.
    if (askEscort(zel::kCmdRecord, std::to_string(q.takeSlot), timeoutMs, record) &&
        parseRecordTime(record, requestTime) && requestTime > 0) {
      // Brings the clock to the same form as requestTime before subtracting: nowMs 1700000123456
      // becomes 1700000123, and a requestTime of 1700000100 gives a wait of 23 seconds.
      int64_t now32 = static_cast<int32_t>(static_cast<uint32_t>(s.nowMs / 1000));
      // nowMs was taken before the queries, so a request queued since then can carry a later time;
      // it counts as 0 seconds, not as a negative wait.
      q.oldestWaitSeconds = std::max<int64_t>(0, now32 - requestTime);
    }
  }
}

// The process list is read first because it decides whether the status file can be believed.
// Workers are filled in only when file becomes "ok"; on the other paths the list stays empty and
// configured stays 0.
void collectWorkers(SystemStatus& s, const std::string& svrbin) {
  const std::string dispatcher = svrbin + "/zelExecJob";
  const std::string worker = svrbin + "/zelJobSession";
  std::vector<int> running = plat::processesOfProgram(dispatcher);
  s.dispatcher.running = !running.empty();
  s.dispatcher.pid = running.empty() ? 0 : running.front();

  zel::WorkerStatusFile file;
  int rc = zel::readWorkerStatus(s.root.c_str(), &file);
  if (rc == zel::kWorkerStatusIoFailed) {
    s.dispatcher.file = "missing";
    return;
  }
  if (rc != zel::kWorkerStatusOk) {
    s.dispatcher.file = "malformed";
    return;
  }
  // The file must name a dispatcher that runs now. With no dispatcher running, a readable file is
  // therefore always stale.
  if (std::find(running.begin(), running.end(), file.dispatcherPid) == running.end()) {
    s.dispatcher.file = "stale";
    return;
  }
  s.dispatcher.file = "ok";
  // Replaces the first pid found: when several dispatchers run, the one that wrote the file is
  // shown.
  s.dispatcher.pid = file.dispatcherPid;
  s.dispatcher.configured = file.configured;
  for (int i = 0; i < file.count; ++i) {
    WorkerInfo w;
    w.status = file.workers[i];
    // The pid must still run zelJobSession. The file alone may list a worker that has since ended.
    w.alive = w.status.pid > 0 && plat::processRuns(w.status.pid, worker);
    // Whole seconds, rounded down: 2999 ms gives 2. A sinceMs later than nowMs gives 0.
    w.stateSeconds = std::max<int64_t>(0, (s.nowMs - w.status.sinceMs) / 1000);
    s.workers.push_back(w);
  }
}

// Failures are logged as "<call> NG..." (every component does so).
void collectRecentErrors(SystemStatus& s, size_t keep) {
  std::string tail;
  // An unreadable log leaves recentErrors empty, just like a log without failures.
  if (!plat::readFileTail(plat::homePath(s.root, "log/zelLog.txt"), kLogTailBytes, tail)) return;
  std::vector<std::string> found;
  size_t start = 0;
  // The first line of a cut tail is partial: skip it unless the tail is the whole file.
  if (tail.size() == kLogTailBytes) start = tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1;
  while (start < tail.size()) {
    size_t end = tail.find('\n', start);
    // The last line may lack its line break; it then ends where the tail ends.
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(start, end - start);
    if (line.find("NG") != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  // Keeps the newest lines, oldest first: with keep 5, seven found lines give from = 2 and three
  // give from = 0.
  size_t from = found.size() > keep ? found.size() - keep : 0;
  s.recentErrors.assign(found.begin() + static_cast<long>(from), found.end());
}

}  // namespace

SystemStatus collectStatus(const std::string& root, const CollectOptions& options) {
  SystemStatus s;
  s.root = root;
  s.nowMs = epochMs();
  s.waitLimitSeconds = options.waitLimitSeconds;
  const std::string svrbin = plat::canonicalPath(plat::homePath(root, "svrbin"));
  collectServer(s, svrbin);
  for (const ServerProgram& p : kServers) {
    ProcessInfo info;
    info.program = p.name;
    info.port = p.port;
    info.pids = plat::processesOfProgram(svrbin + "/" + p.name);
    info.listening = plat::loopbackListening(p.port);
    if (p.lostFile != nullptr) info.lostLogRecords = readLostCount(plat::homePath(root, p.lostFile));
    s.processes.push_back(info);
  }
  if (!s.processes[2].pids.empty() && s.processes[2].listening) collectQueue(s, options.queryTimeoutMs);
  collectWorkers(s, svrbin);
  collectRecentErrors(s, options.recentErrorLines);
  judge(s);
  return s;
}

// Starts by clearing problems, so it can be called again on the same state. Any finding degrades
// the installation; only those that also set down make it kDown.
void judge(SystemStatus& s) {
  s.problems.clear();
  bool down = false;
  auto problem = [&](const char* code, const std::string& detail = "") { s.problems.push_back({code, detail}); };

  if (!s.server.running) {
    problem("server_not_running");
    down = true;
  }
  for (const ProcessInfo& p : s.processes) {
    // Without zelEscort the installation is down. Each of the other server programs only degrades
    // it when missing or not listening.
    bool essential = std::string(p.program) == "zelEscort";
    if (p.pids.empty()) {
      problem("process_missing", p.program);
      down = down || essential;
    } else if (!p.listening) {
      problem("port_not_listening", p.program + std::string(":") + std::to_string(p.port));
      down = down || essential;
    }
  }
  // Needs either an empty process list or one with zelEscort third. When its process runs but its
  // port does not listen, this problem is added to port_not_listening.
  if (!s.processes.empty() && !s.processes[2].pids.empty() && !s.queue.available) {
    problem("queue_unavailable");
    down = true;
  }
  if (!s.dispatcher.running) {
    problem("dispatcher_missing");
    down = true;
  } else if (s.dispatcher.file != "ok") {
    // Workers unknown: the dispatcher publishes nothing (yet), or garbage.
    const std::string code = "worker_status_" + s.dispatcher.file;
    // A file of "stale" gives worker_status_stale, one of the codes problemText knows. down is not
    // set here, since the dispatcher itself runs.
    problem(code.c_str());
  } else {
    // Counts the idle and busy workers. Of three workers, one reconnecting leaves serving at 2 and
    // the state degraded; three reconnecting leave 0, which means down.
    int serving = 0;
    for (const WorkerInfo& w : s.workers) {
      const std::string index = std::to_string(w.status.index);
      if (!w.alive || w.status.state == zel::WorkerState::kDown) {
        problem("worker_missing", index);
      } else if (w.status.state == zel::WorkerState::kReconnecting) {
        problem("worker_reconnecting", index);
      } else {
        ++serving;
      }
    }
    if (static_cast<int>(s.workers.size()) < s.dispatcher.configured) {
      problem("workers_fewer_than_configured",
              std::to_string(s.workers.size()) + "/" + std::to_string(s.dispatcher.configured));
    }
    // Also reached when a good status file lists no workers at all.
    if (serving == 0) down = true;
  }
  // The limit itself is still accepted: with a limit of 10, a wait of 10 seconds passes and 11 is
  // reported.
  if (s.queue.available && s.queue.waitingRequests > 0 && s.queue.oldestWaitSeconds > s.waitLimitSeconds) {
    problem("requests_waiting_too_long", std::to_string(s.queue.oldestWaitSeconds));
  }
  s.health = down ? Health::kDown : (s.problems.empty() ? Health::kHealthy : Health::kDegraded);
}

}  // namespace zel::status
