#include "status_render.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "plat_charset.h"
#include "zel_programs.h"

namespace zel::status {

namespace {

// Declared apart from its body to carry the attribute, which lets the compiler check the arguments
// against the format string: 1 is the position of fmt, 2 that of the first value.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 bytes is cut without notice, so each call should produce a short fragment. Log
  // lines are appended outside format for that reason: their length has no bound here.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A health state as the table shows it (label) and as the machine-readable
// outputs name it (word).
struct HealthNames {
  const char* label;
  const char* word;
};

HealthNames healthNames(Health h) {
  switch (h) {
    case Health::kHealthy:
      return {"正常", "healthy"};
    case Health::kDegraded:
      return {"縮退", "degraded"};
    case Health::kDown:
      return {"停止", "down"};
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers that check
  // enum switches can point out a newly added state.
  return {"?", "unknown"};
}

const char* healthLabel(Health h) { return healthNames(h).label; }

// For the table only; the JSON and Prometheus outputs take their state words from
// zel::workerStateName.
const char* workerStateLabel(zel::WorkerState st) {
  switch (st) {
    case zel::WorkerState::kIdle:
      return "待機";
    case zel::WorkerState::kBusy:
      return "処理中";
    case zel::WorkerState::kReconnecting:
      return "再接続中";
    case zel::WorkerState::kDown:
      return "停止";
  }
  return "?";
}

// Gives the table's sentence for a code set by judge; the JSON prints the code itself. A code
// added to judge needs a line here too, or it appears through the last return as the bare code and
// detail.
std::string problemText(const Problem& p) {
  // Points into p.detail, so it is valid only while p is; format copies the text before returning.
  const char* d = p.detail.c_str();
  if (p.code == "server_not_running") return format("%s が動いていません", zel::kServiceName);
  if (p.code == "process_missing") return format("%s が動いていません", d);
  if (p.code == "port_not_listening") return format("%s がポートで待ち受けていません", d);
  if (p.code == "queue_unavailable") return "zelEscort が状態の問い合わせ(D_STATUS)に答えません";
  if (p.code == "dispatcher_missing") return "ディスパッチャ zelExecJob が動いていません";
  // This code and the next two are put together in judge from "worker_status_" and the
  // dispatcher's file word, so they do not appear there as whole strings.
  if (p.code == "worker_status_missing") return "ワーカの状態ファイル run/zelExecJob.status がありません";
  if (p.code == "worker_status_malformed") return "ワーカの状態ファイル run/zelExecJob.status が読めません";
  if (p.code == "worker_status_stale") return "ワーカの状態ファイルは終了したディスパッチャのものです";
  if (p.code == "worker_missing") return format("ワーカ %s がいません", d);
  if (p.code == "worker_reconnecting") return format("ワーカ %s がデータベースに再接続中です", d);
  if (p.code == "workers_fewer_than_configured") return format("ワーカの数が設定より少なくなっています (%s)", d);
  if (p.code == "requests_waiting_too_long") return format("%s 秒待っている要求があります", d);
  return p.code + " " + p.detail;
}

// Joins without blanks to keep the column narrow: 12 and 34 give "12,34". No pids give "-", so the
// column is never empty.
std::string pidList(const std::vector<int>& pids) {
  if (pids.empty()) return "-";
  std::string out;
  for (int pid : pids) out += (out.empty() ? "" : ",") + std::to_string(pid);
  return out;
}

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes of a multibyte UTF-8 character would be
  // negative, fall below 0x20 and be escaped as control characters.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += format("\\u%04x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

const char* jsonBool(bool b) { return b ? "true" : "false"; }

// Label values are program names and numbers: no quote, backslash or line
// break can occur, but escape them all the same.
std::string labelValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      // Skips the append below, which would otherwise add the raw line break after its escape and
      // split the sample line.
      continue;
    }
    out += c;
  }
  return out;
}

// Builds the exposition text in call order. The format wants the samples of one family together
// under its HELP and TYPE lines, so call family first and then all its samples before starting the
// next one.
class Exposition {
 public:
  void family(const char* name, const char* type, const char* help) {
    out_ += format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  }
  // labels is the finished list without braces, such as worker="3"; its values must already be
  // escaped. When it is empty the braces are left out too.
  void sample(const char* name, const std::string& labels, double value) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + labels + "}";
    // 17 significant digits are enough to give back any double exactly, while whole numbers stay
    // short: 3 is printed as 3.
    out_ += format(" %.17g\n", value);
  }
  // A gauge without labels: its family and its one sample.
  void gauge(const char* name, const char* help, double value) {
    family(name, "gauge", help);
    sample(name, "", value);
  }
  // Moves the text out, so this is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A family with one sample per worker, labelled with its index.
template <typename Value>
void workerFamily(Exposition& e, const char* name, const char* type, const char* help,
                  const std::vector<WorkerInfo>& workers, Value value) {
  // The family's header lines are written even when there are no workers.
  e.family(name, type, help);
  for (const WorkerInfo& w : workers) {
    // Every sample is a double, so the 64-bit counts are exact up to 9007199254740992 (2 to the
    // power of 53).
    e.sample(name, "worker=\"" + std::to_string(w.status.index) + "\"", static_cast<double>(value(w)));
  }
}

}  // namespace

const char* healthWord(Health h) { return healthNames(h).word; }

std::string renderTable(const SystemStatus& s) {
  std::string t;
  t += format("zel の状態: %s (%d)\n", healthLabel(s.health), static_cast<int>(s.health));
  t += format("インストール: %s\n", s.root.c_str());
  if (s.server.running) {
    t += format("%s: %s  pid %d\n", zel::kServiceName, s.server.paused ? "一時停止中" : "実行中", s.server.pid);
  } else {
    t += format("%s: 停止\n", zel::kServiceName);
  }
  t += "\nサーバプロセス:\n";
  t += format("  %-16s %-14s %-6s %s\n", "プログラム", "pid", "ポート", "待受");
  for (const ProcessInfo& p : s.processes) {
    t += format("  %-16s %-14s %-6u %s\n", p.program, pidList(p.pids).c_str(), p.port, p.listening ? "あり" : "なし");
  }
  for (const ProcessInfo& p : s.processes) {
    if (p.lostLogRecords >= 0) t += format("  %s 送信できなかったログレコード: %lld\n", p.program, p.lostLogRecords);
  }
  t += "\nディスパッチャ zelExecJob: ";
  if (!s.dispatcher.running) {
    t += "停止\n";
  } else {
    t += format("pid %d", s.dispatcher.pid);
    if (s.dispatcher.file == "ok") t += format("  設定ワーカ数 %d", s.dispatcher.configured);
    t += "\n";
  }
  if (!s.workers.empty()) {
    t += format("  %-4s %-8s %-6s %-10s %-10s %-10s %s\n", "番号", "pid", "生存", "状態", "経過(秒)", "処理数",
                "失敗数");
    for (const WorkerInfo& w : s.workers) {
      t += format("  %-4d %-8d %-6s %-10s %-10" PRId64 " %-10" PRIu64 " %" PRIu64 "\n", w.status.index, w.status.pid,
                  w.alive ? "あり" : "なし", workerStateLabel(w.status.state), w.stateSeconds, w.status.served,
                  w.status.failed);
    }
  }
  t += "\nキュー (D_STATUS): ";
  if (!s.queue.available) {
    t += "取得できません\n";
  } else {
    const QueueInfo& q = s.queue;
    t += format("待ち %d  実行中 %d  返信待ち %d  要求累計 %d  返信累計 %d  スロット周回 %d  データ周回 %d\n",
                q.waitingRequests, q.runningRequests, q.waitingReplies, q.totalRequests, q.totalReplies, q.slotWraps,
                q.dataWraps);
    t += format("  最も古い待ち要求: %" PRId64 " 秒 (上限 %d 秒)\n", q.oldestWaitSeconds, s.waitLimitSeconds);
  }
  t += "\nシステムログの最近のエラー:\n";
  if (s.recentErrors.empty()) t += "  なし\n";
  for (const std::string& line : s.recentErrors) t += "  " + line + "\n";
  if (!s.problems.empty()) {
    t += "\n問題:\n";
    for (const Problem& p : s.problems) t += "  - " + problemText(p) + "\n";
  }
  return t;
}

std::string renderJson(const SystemStatus& s) {
  std::string j = "{\n";
  j += format("  \"health\": \"%s\",\n  \"exit_code\": %d,\n", healthWord(s.health), static_cast<int>(s.health));
  j += "  \"root\": " + jsonString(s.root) + ",\n";
  j += format("  \"server\": {\"running\": %s, \"paused\": %s, \"pid\": %d, \"state\": ", jsonBool(s.server.running),
              jsonBool(s.server.paused), s.server.pid);
  j += jsonString(s.server.state) + "},\n";
  j += "  \"processes\": [";
  for (size_t i = 0; i < s.processes.size(); ++i) {
    const ProcessInfo& p = s.processes[i];
    std::string pids;
    for (int pid : p.pids) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    j += format("%s\n    {\"program\": \"%s\", \"alive\": %s, \"pids\": [%s], \"port\": %u, \"listening\": %s",
                i == 0 ? "" : ",", p.program, jsonBool(!p.pids.empty()), pids.c_str(), p.port, jsonBool(p.listening));
    if (p.lostLogRecords >= 0) j += format(", \"lost_log_records\": %lld", p.lostLogRecords);
    j += "}";
  }
  j += "\n  ],\n";
  j += format("  \"dispatcher\": {\"running\": %s, \"pid\": %d, \"configured\": %d, \"status_file\": \"%s\"},\n",
              jsonBool(s.dispatcher.running), s.dispatcher.pid, s.dispatcher.configured, s.dispatcher.file.c_str());
  j += "  \"workers\": [";
  for (size_t i = 0; i < s.workers.size(); ++i) {
    const WorkerInfo& w = s.workers[i];
    j +=
        format("%s\n    {\"index\": %d, \"pid\": %d, \"alive\": %s, \"state\": \"%s\", \"since_ms\": %" PRId64
               ", \"state_seconds\": %" PRId64 ", \"served\": %" PRIu64 ", \"failed\": %" PRIu64 "}",
               i == 0 ? "" : ",", w.status.index, w.status.pid, jsonBool(w.alive), zel::workerStateName(w.status.state),
               w.status.sinceMs, w.stateSeconds, w.status.served, w.status.failed);
  }
  j += s.workers.empty() ? "],\n" : "\n  ],\n";
  const QueueInfo& q = s.queue;
  j += format(
      "  \"queue\": {\"available\": %s, \"waiting_requests\": %d, \"running_requests\": %d, "
      "\"waiting_replies\": %d, \"total_requests\": %d, \"total_replies\": %d, \"slot_wraps\": %d, "
      "\"data_wraps\": %d, \"oldest_wait_seconds\": %" PRId64 ", \"wait_limit_seconds\": %d},\n",
      jsonBool(q.available), q.waitingRequests, q.runningRequests, q.waitingReplies, q.totalRequests, q.totalReplies,
      q.slotWraps, q.dataWraps, q.oldestWaitSeconds, s.waitLimitSeconds);
  j += "  \"recent_errors\": [";
  for (size_t i = 0; i < s.recentErrors.size(); ++i) {
    j += (i == 0 ? "\n    " : ",\n    ") + jsonString(plat::sjisToUtf8(s.recentErrors[i]));
  }
  j += s.recentErrors.empty() ? "],\n" : "\n  ],\n";
  j += "  \"problems\": [";
  for (size_t i = 0; i < s.problems.size(); ++i) {
    j += (i == 0 ? "\n    " : ",\n    ") + std::string("{\"code\": ") + jsonString(s.problems[i].code) +
         ", \"detail\": " + jsonString(s.problems[i].detail) + "}";
  }
  j += s.problems.empty() ? "]\n" : "\n  ]\n";
  return j + "}\n";
}

std::string renderPrometheus(const SystemStatus& s) {
  Exposition e;
  e.gauge("zel_health", "Health of the installation: 0 healthy, 1 degraded, 2 down.", static_cast<double>(s.health));
  e.gauge("zel_server_running", "1 while zelServer runs.", s.server.running);
  e.gauge("zel_server_paused", "1 while zelServer is paused.", s.server.paused);
  e.family("zel_process_up", "gauge", "1 while the server program runs.");
  for (const ProcessInfo& p : s.processes) {
    e.sample("zel_process_up", "program=\"" + labelValue(p.program) + "\"", !p.pids.empty());
  }
  e.family("zel_process_listening", "gauge", "1 while the port of the server program listens on 127.0.0.1.");
  for (const ProcessInfo& p : s.processes) {
    e.sample("zel_process_listening",
             "program=\"" + labelValue(p.program) + "\",port=\"" + std::to_string(p.port) + "\"", p.listening);
  }
  e.family("zel_log_records_lost_total", "counter",
           "Records the log receiver's kept writers reported lost (not sent within their bound) since it started.");
  for (const ProcessInfo& p : s.processes) {
    if (p.lostLogRecords >= 0) {
      e.sample("zel_log_records_lost_total", "program=\"" + labelValue(p.program) + "\"",
               static_cast<double>(p.lostLogRecords));
    }
  }
  e.gauge("zel_dispatcher_up", "1 while the dispatcher zelExecJob runs.", s.dispatcher.running);
  e.gauge("zel_workers_configured", "Workers the dispatcher is configured to keep.", s.dispatcher.configured);
  workerFamily(e, "zel_worker_up", "gauge", "1 while the worker process runs and is not down.", s.workers,
               [](const WorkerInfo& w) { return w.alive && w.status.state != zel::WorkerState::kDown; });
  e.family("zel_worker_state", "gauge", "1 for the state the worker is in.");
  for (const WorkerInfo& w : s.workers) {
    for (zel::WorkerState st :
         {zel::WorkerState::kIdle, zel::WorkerState::kBusy, zel::WorkerState::kReconnecting, zel::WorkerState::kDown}) {
      e.sample("zel_worker_state",
               "worker=\"" + std::to_string(w.status.index) + "\",state=\"" + zel::workerStateName(st) + "\"",
               w.status.state == st);
    }
  }
  workerFamily(e, "zel_worker_state_seconds", "gauge", "Seconds the worker has been in its state.", s.workers,
               [](const WorkerInfo& w) { return w.stateSeconds; });
  workerFamily(e, "zel_worker_served_total", "counter", "Requests the worker answered since the dispatcher started.",
               s.workers, [](const WorkerInfo& w) { return w.status.served; });
  workerFamily(e, "zel_worker_failed_total", "counter",
               "Requests the worker answered with NG since the dispatcher started.", s.workers,
               [](const WorkerInfo& w) { return w.status.failed; });
  const QueueInfo& q = s.queue;
  e.gauge("zel_queue_up", "1 when zelEscort answered the status query.", q.available);
  if (q.available) {
    e.gauge("zel_queue_waiting_requests", "Requests waiting for a worker.", q.waitingRequests);
    e.gauge("zel_queue_running_requests", "Requests a worker is running.", q.runningRequests);
    e.gauge("zel_queue_waiting_replies", "Replies waiting for their session.", q.waitingReplies);
    e.gauge("zel_queue_requests", "Requests queued since zelEscort started (a 32-bit count).", q.totalRequests);
    e.gauge("zel_queue_replies", "Replies fetched since zelEscort started (a 32-bit count).", q.totalReplies);
    e.gauge("zel_queue_slot_wraps", "Times the slot ring wrapped (counts to 1001, then from 0).", q.slotWraps);
    e.gauge("zel_queue_data_wraps", "Times a text was placed at block 0 of the data area.", q.dataWraps);
    e.gauge("zel_queue_oldest_wait_seconds", "Seconds the oldest waiting request has waited.",
            static_cast<double>(q.oldestWaitSeconds));
  }
  e.gauge("zel_log_recent_errors", "Failure lines among the last lines of the system log.",
          static_cast<double>(s.recentErrors.size()));
  e.gauge("zel_problems", "Problems zelStatus found.", static_cast<double>(s.problems.size()));
  return e.take();
}

}  // namespace zel::status
