// The dispatcher's account of its workers, published for zelStatus in
// run/zelExecJob.status and replaced whole on every change, so a reader
// never disturbs the dispatcher and never sees half a file.
//
// The file is ASCII, one line per record, fields separated by one blank:
//   zelExecJob <dispatcher pid> <configured workers>
//   <index> <pid> <state> <since> <served> <failed>        (one per worker)
// index: 0 to 9, ascending; pid: 0 while the worker has no process; state:
// idle, busy, reconnecting or down; since: when the worker entered that
// state, milliseconds since 1970-01-01 UTC; served / failed: requests the
// worker answered with a result / with NG since the dispatcher started.
#ifndef ZEL_INCLUDE_ZEL_WORKERSTATUS_H
#define ZEL_INCLUDE_ZEL_WORKERSTATUS_H

#include <cstddef>
#include <cstdint>

#include "zel_coninf.h"

namespace zel {

// Below the installation root.
constexpr char kWorkerStatusRelPath[] = "run/zelExecJob.status";
// One record per configured connection.
constexpr int kWorkerStatusMax = static_cast<int>(kConInfConnectionsMax);
// Header and ten worker lines of at most ~90 characters each fit easily; a
// larger file is no file the writer made.
constexpr size_t kWorkerStatusFileMax = 4096;

enum class WorkerState : int { kIdle = 0, kBusy = 1, kReconnecting = 2, kDown = 3 };

struct WorkerStatus {
  int index = 0;
  int pid = 0;
  WorkerState state = WorkerState::kDown;
  int64_t sinceMs = 0;
  uint64_t served = 0;
  uint64_t failed = 0;
};

struct WorkerStatusFile {
  int dispatcherPid = 0;
  int configured = 0;
  int count = 0;  // records in workers
  WorkerStatus workers[kWorkerStatusMax];
};

// Results.
constexpr int kWorkerStatusOk = 0;
constexpr int kWorkerStatusBadArgs = -1;    // root missing, count outside 0..10, bad record
constexpr int kWorkerStatusIoFailed = -2;   // cannot write / read (errno set)
constexpr int kWorkerStatusMalformed = -3;  // the file is no file the writer makes

// "idle", "busy", "reconnecting", "down"; nullptr for another value.
const char* workerStateName(WorkerState state);

// The dispatcher's one call: replaces <root>/run/zelExecJob.status with the
// header and count records. Safe to call from any thread that holds the
// dispatcher's worker-table lock (the callers' serialisation keeps two
// writers of one process from crossing); never blocks on a reader.
int writeWorkerStatus(const char* root, int dispatcherPid, int configured, const WorkerStatus* workers, int count);

// Removes the file (at the dispatcher's end); a missing file is fine.
int removeWorkerStatus(const char* root);

// Reads and checks the file. Any deviation from the layout above gives
// kWorkerStatusMalformed and leaves *out undefined.
int readWorkerStatus(const char* root, WorkerStatusFile* out);

// The text form, for tests and the reader: format into out (at least
// kWorkerStatusFileMax bytes), parse from text.
int formatWorkerStatus(int dispatcherPid, int configured, const WorkerStatus* workers, int count, char* out,
                       size_t cap);
int parseWorkerStatus(const char* text, size_t len, WorkerStatusFile* out);

}  // namespace zel

#endif
