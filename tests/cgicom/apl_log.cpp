/*
 * Reads back what other code logged through a real receiver process. Construction starts the
 * process, waits for its start line and counts the lines already there. Each take() then sends a
 * numbered marker, polls the file until that marker shows up and parses the lines from the old
 * position up to it. takeMessages() filters that result, so it uses up the records of other names
 * as well.
 */
#include "apl_log.h"

#include "zel_limits.h"
#include "zel_logrecord.h"
#include "zel_sockcom.h"

namespace zt {

namespace {

constexpr char kMarkerName[] = "testMarker";
constexpr size_t kNameOffset = zel::kTimeStampLen + 1;
constexpr size_t kMessageOffset = zel::kLogBodyOverhead;

LogEntry parseLine(const std::string& line) {
  LogEntry e;
  if (line.size() < kMessageOffset) {
    e.message = line;
    return e;
  }
  e.name = line.substr(kNameOffset, zel::kLogNameWidth);
  // For a name of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole name
  // is erased.
  e.name.erase(e.name.find_last_not_of(' ') + 1);
  e.message = line.substr(kMessageOffset);
  return e;
}

}  // namespace

AplLog::AplLog(const TempHome& home) : path_(home.path(zel::kAplLogFile)) {
  child_ = std::make_unique<Child>(binDir() + "/zelAplLog", std::vector<std::string>{});
  // Its start line is written before it listens; ZelLogWrite's connect
  // retries cover the gap.
  ok_ = waitUntil([&] { return readFile(path_).find("#######") != std::string::npos; }, 5000);
  if (ok_) lines_ = splitLines(readFile(path_)).size();
}

AplLog::~AplLog() = default;

std::vector<LogEntry> AplLog::take() {
  std::string mark = "mark " + std::to_string(++marks_);
  ZelLogWrite(kMarkerName, mark.c_str(), 0);
  std::vector<LogEntry> out;
  std::vector<std::string> lines;
  bool seen = waitUntil(
      [&] {
        lines = splitLines(readFile(path_));
        for (size_t i = lines_; i < lines.size(); ++i) {
          LogEntry e = parseLine(lines[i]);
          if (e.name == kMarkerName && e.message == mark) return true;
        }
        return false;
      },
      5000);
  // On a time-out lines_ stays where it was, so the next call covers these records again.
  if (!seen) return out;
  for (size_t i = lines_; i < lines.size(); ++i) {
    LogEntry e = parseLine(lines[i]);
    if (e.name == kMarkerName && e.message == mark) {
      lines_ = i + 1;
      break;
    }
    if (e.name != zel::kAplLogName) out.push_back(e);
  }
  return out;
}

std::vector<std::string> AplLog::takeMessages(const std::string& name) {
  std::vector<std::string> out;
  for (const LogEntry& e : take()) {
    if (e.name == name) out.push_back(e.message);
  }
  return out;
}

}  // namespace zt
