// Writer and reader of run/zelExecJob.status (layout in zel_workerstatus.h).
// The parser is strict: the file is machine-made, so anything unexpected
// means another writer or a damaged file, and zelStatus says so rather than
// guess.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "plat_file.h"
#include "plat_path.h"
#include "zel_workerstatus.h"

namespace zel {

namespace {

constexpr char kHeaderWord[] = "zelExecJob";
// parseState accepts just the states listed here, so a state that is added to workerStateName but
// not to this list would be written and then refused on reading.
constexpr WorkerState kStates[] = {WorkerState::kIdle, WorkerState::kBusy, WorkerState::kReconnecting,
                                   WorkerState::kDown};

// The writer's check for one record. Negative numbers are refused because parseNumber takes no
// sign, and a state without a name because its null pointer would otherwise reach the %s in
// formatWorkerStatus. A pid of 0 passes.
bool validRecord(const WorkerStatus& w) {
  return w.index >= 0 && w.index < kWorkerStatusMax && w.pid >= 0 && w.sinceMs >= 0 &&
         workerStateName(w.state) != nullptr;
}

std::string statusPath(const char* root) { return plat::homePath(root, kWorkerStatusRelPath); }

// Splits a line into blank-separated words; false when a word is empty
// (two blanks, a leading or trailing blank) or there are not exactly n.
bool splitWords(std::string_view line, std::string_view* words, size_t n) {
  size_t count = 0, start = 0;
  // The loop runs one step past the last character so that the end of the line closes the last
  // word: in "a b", i = 1 closes "a" and i = 3 closes "b".
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      // Testing count before the store keeps words[] within its n entries when the line has too
      // many words.
      if (i == start || count == n) return false;
      words[count++] = line.substr(start, i - start);
      start = i + 1;
    }
  }
  return count == n;
}

// Decimal digits only, no sign, no leading zero but "0", within max.
bool parseNumber(std::string_view w, uint64_t max, uint64_t& out) {
  // UINT64_MAX has 20 digits, so a longer word cannot fit.
  if (w.empty() || w.size() > 20 || (w.size() > 1 && w[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d <= max without computing a product that could wrap. With max 255 and v =
    // 25, digit 5 passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24).
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool parseState(std::string_view w, WorkerState& out) {
  for (WorkerState s : kStates) {
    if (w == workerStateName(s)) {
      out = s;
      return true;
    }
  }
  return false;
}

}  // namespace

// A value outside the enumeration falls through the switch to nullptr, which validRecord uses to
// refuse it.
const char* workerStateName(WorkerState state) {
  switch (state) {
    case WorkerState::kIdle:
      return "idle";
    case WorkerState::kBusy:
      return "busy";
    case WorkerState::kReconnecting:
      return "reconnecting";
    case WorkerState::kDown:
      return "down";
  }
  return nullptr;
}

// Writes the header line, then one line per worker in strictly rising index order, as
// parseWorkerStatus demands. On failure out may already hold part of the text, so use it only
// after kWorkerStatusOk.
int formatWorkerStatus(int dispatcherPid, int configured, const WorkerStatus* workers, int count, char* out,
                       size_t cap) {
  if (out == nullptr || cap == 0 || dispatcherPid < 0 || configured < 0 || configured > kWorkerStatusMax || count < 0 ||
      count > kWorkerStatusMax || (count > 0 && workers == nullptr)) {
    return kWorkerStatusBadArgs;
  }
  int used = std::snprintf(out, cap, "%s %d %d\n", kHeaderWord, dispatcherPid, configured);
  // snprintf returns the length the full text would need, so used can reach or pass cap; the loop
  // then stops before cap - used could wrap.
  for (int i = 0; i < count && used >= 0 && static_cast<size_t>(used) < cap; ++i) {
    const WorkerStatus& w = workers[i];
    if (!validRecord(w) || (i > 0 && w.index <= workers[i - 1].index)) return kWorkerStatusBadArgs;
    used += std::snprintf(out + used, cap - static_cast<size_t>(used), "%d %d %s %" PRId64 " %" PRIu64 " %" PRIu64 "\n",
                          w.index, w.pid, workerStateName(w.state), w.sinceMs, w.served, w.failed);
  }
  // used == cap is also too long, since the terminating zero needs a byte: 10 characters need a
  // cap of 11.
  if (used < 0 || static_cast<size_t>(used) >= cap) return kWorkerStatusBadArgs;
  return kWorkerStatusOk;
}

// Clears out first and fills it line by line, so after kWorkerStatusMalformed it may hold the
// records read before the bad line.
int parseWorkerStatus(const char* text, size_t len, WorkerStatusFile* out) {
  if (text == nullptr || out == nullptr) return kWorkerStatusBadArgs;
  std::string_view rest(text, len);
  *out = WorkerStatusFile{};
  bool header = true;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return kWorkerStatusMalformed;  // every line ends with \n
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    uint64_t a = 0, b = 0;
    if (header) {
      std::string_view w[3];
      if (!splitWords(line, w, 3) || w[0] != kHeaderWord || !parseNumber(w[1], INT32_MAX, a) ||
          !parseNumber(w[2], kWorkerStatusMax, b)) {
        return kWorkerStatusMalformed;
      }
      out->dispatcherPid = static_cast<int>(a);
      out->configured = static_cast<int>(b);
      header = false;
      continue;
    }
    // Must come before the reference to workers[count] below, which would otherwise lie past the
    // array.
    if (out->count == kWorkerStatusMax) return kWorkerStatusMalformed;
    std::string_view w[6];
    // The record is filled in place but belongs to the result only once count is raised at the end
    // of the loop.
    WorkerStatus& rec = out->workers[out->count];
    uint64_t since = 0;
    if (!splitWords(line, w, 6) || !parseNumber(w[0], kWorkerStatusMax - 1, a) || !parseNumber(w[1], INT32_MAX, b) ||
        !parseState(w[2], rec.state) || !parseNumber(w[3], INT64_MAX, since) ||
        !parseNumber(w[4], UINT64_MAX, rec.served) || !parseNumber(w[5], UINT64_MAX, rec.failed)) {
      return kWorkerStatusMalformed;
    }
    rec.index = static_cast<int>(a);
    rec.pid = static_cast<int>(b);
    rec.sinceMs = static_cast<int64_t>(since);
    // Refuses duplicate as well as falling indexes: 3 after 3 fails, 5 after 3 passes, so gaps are
    // allowed.
    if (out->count > 0 && rec.index <= out->workers[out->count - 1].index) return kWorkerStatusMalformed;
    ++out->count;
  }
  // header is still true only for empty text, which is therefore malformed; a header line without
  // records is valid.
  return header ? kWorkerStatusMalformed : kWorkerStatusOk;
}

// Formats the whole text before touching the file, so refused arguments leave the existing status
// file alone.
int writeWorkerStatus(const char* root, int dispatcherPid, int configured, const WorkerStatus* workers, int count) {
  if (root == nullptr || *root == '\0') return kWorkerStatusBadArgs;
  char text[kWorkerStatusFileMax];
  int rc = formatWorkerStatus(dispatcherPid, configured, workers, count, text, sizeof text);
  if (rc != kWorkerStatusOk) return rc;
  // The service account and its group (the operators' tools) read it; others have no business with it.
  return plat::replaceFileWhole(statusPath(root), text, 0640) ? kWorkerStatusOk : kWorkerStatusIoFailed;
}

int removeWorkerStatus(const char* root) {
  if (root == nullptr || *root == '\0') return kWorkerStatusBadArgs;
  return plat::removeFile(statusPath(root)) ? kWorkerStatusOk : kWorkerStatusIoFailed;
}

int readWorkerStatus(const char* root, WorkerStatusFile* out) {
  if (root == nullptr || *root == '\0' || out == nullptr) return kWorkerStatusBadArgs;
  std::string text;
  if (!plat::readFileBounded(statusPath(root), kWorkerStatusFileMax, text)) {
    // A file over the size limit counts as malformed, not as a failed read. errno has to be tested
    // before any other call can change it.
    return errno == EFBIG ? kWorkerStatusMalformed : kWorkerStatusIoFailed;
  }
  return parseWorkerStatus(text.data(), text.size(), out);
}

}  // namespace zel
