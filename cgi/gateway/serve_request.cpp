// One form request: server check, function table, form data, dispatch into
// the application library the table names, and the waiting-room page when
// the application function keeps failing.
#include "serve_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "busy_note.h"
#include "form_data.h"
#include "form_refusal.h"
#include "function_table.h"
#include "plat_dl.h"
#include "plat_proccheck.h"
#include "plat_time.h"
#include "waiting_room.h"
#include "zel_cgicom.h"
#include "zel_logtext.h"
#include "zel_programs.h"
#include "zel_sockcom.h"

namespace zel::gateway {
namespace {

namespace logtext = zel::logtext;

// The gateway's lines, and those of the form's split, under the names
// they have always carried.
constexpr zel::Logger kLog{zel::kGatewayName};
constexpr zel::Logger kSplitLog{"dispatchReq"};
// A failing application function that could not reach the back end is
// called again, up to 10 times, 500 ms apart.
constexpr int kCallRetries = 10;
constexpr int kCallPauseMs = 500;

using BusyCount = int();

// What a failed step of the request logs: the text, followed by the error
// code in brackets where `withCode`.
template <typename Result>
struct FailureLine {
  Result result;
  const zel::Logger& log;
  const char* text;
  bool withCode;
};

constexpr FailureLine<TableResult> kTableFailures[] = {
    {TableResult::kOpenFailed, kLog, logtext::kTableOpenNG, false},
    {TableResult::kTooManyRows, kLog, logtext::kTableTooManyRows, false},
    {TableResult::kCutFailed, kLog, logtext::kTableCutNG, false},
};

constexpr FailureLine<ReadResult> kReadFailures[] = {
    {ReadResult::kQueryTooLong, kLog, logtext::kQueryTooLong, false},
    {ReadResult::kTooLong, kLog, logtext::kFormTooLong, false},
};

constexpr FailureLine<SplitResult> kSplitFailures[] = {
    {SplitResult::kAllocItems, kSplitLog, logtext::kAllocItemsNG, true},
    {SplitResult::kAllocRaw, kSplitLog, logtext::kAllocRawNG, true},
    {SplitResult::kAllocDecoded, kSplitLog, logtext::kAllocDecodedNG, true},
    {SplitResult::kCutItem, kSplitLog, logtext::kItemCutNG, false},
    {SplitResult::kDecode, kSplitLog, logtext::kItemDecodeNG, false},
    {SplitResult::kCutName, kSplitLog, logtext::kItemNameCutNG, false},
    {SplitResult::kCutValue, kSplitLog, logtext::kItemValueCutNG, false},
};

// True for kOk; else logs the result's line and returns false.
template <typename Result, size_t N>
bool succeeded(const FailureLine<Result> (&lines)[N], Result result, int code = 0) {
  if (result == Result::kOk) return true;
  for (const FailureLine<Result>& line : lines) {
    if (line.result != result) continue;
    if (line.withCode) {
      line.log("%s[%d]", line.text, code);
    } else {
      line.log.line(line.text);
    }
  }
  return false;
}

// What a persistent process keeps from request to request besides its
// libraries (one request at a time, so no lock).
struct KeptChecks {
  plat::ServerWatch server;
  KeptFunctionTable table;
};

KeptChecks& keptChecks() {
  static KeptChecks checks;
  return checks;
}

bool loadForm(FormItems& form) {
  std::string data;
  if (!succeeded(kReadFailures, readFormData(std::getenv("QUERY_STRING"), stdin, data))) return false;
  int error = 0;
  SplitResult split = splitFormData(data.c_str(), form, error);
  if (split == SplitResult::kNotShiftJis) {
    // Refused here, with a page of its own: no application call, so the
    // database never sees it.
    const std::string name = showableItemName(form.items[form.count].name);
    kSplitLog(logtext::kItemNotShiftJis, form.refusedItem, name.empty() ? "-" : name.c_str());
    writeFormRefusedPage(stdout, form.refusedItem, name);
    return false;
  }
  return succeeded(kSplitFailures, split, error);
}

// A failure that calling again may cure: the back end could not be reached
// or dropped the connection (it may be starting again). Every other code
// stands for an answer (the database refused the request, no reply in
// time), which a new call would only repeat.
bool retryMayCure(int code) {
  return code == ECONNREFUSED || code == ECONNRESET || code == ECONNABORTED || code == EPIPE || code == ENOTCONN;
}

// Busy answers seen so far: the program's own notes (busy_note.h) and the
// library's count where it exports one.
int busyAnswersSoFar(BusyCount* libraryCount) {
  return gatewayBusyNotes() + (libraryCount != nullptr ? libraryCount() : 0);
}

// Calls the application function until it succeeds, fails with a code that
// a new call cannot cure (retryMayCure), or has been called 11 times. errno is cleared before each
// call, so the code read afterwards is the function's own and not one left
// behind by the loader or by an earlier call.
// A call that failed after the back end answered busy is not repeated: the
// page says 503 with Retry-After (busyAnswers: the library's count, null
// when the library exports none).
void callApplication(zel::AppFunction* function, const FormItems& form, BusyCount* busyAnswers) {
  for (int retries = 0;; ++retries) {
    const int busyBefore = busyAnswersSoFar(busyAnswers);
    errno = 0;
    int result = function(form.items.get(), form.count);
    int code = errno;
    std::fflush(stdout);
    if (result == 0) return;
    if (busyAnswersSoFar(busyAnswers) != busyBefore) {
      kLog.line(logtext::kAppFunctionBusy);
      writeBusyPage(stdout);
      return;
    }
    if (!retryMayCure(code) || retries >= kCallRetries) {
      kLog(logtext::kAppFunctionNG, code);
      writeWaitingRoom(stdout);
      return;
    }
    plat::sleepMs(kCallPauseMs);
  }
}

// The row's library: loaded for this call, or taken from (and kept in)
// `kept`. Null after the failure is logged.
plat::DynamicLibrary* loadLibrary(const FunctionRow& row, LoadedLibraries* kept,
                                  std::unique_ptr<plat::DynamicLibrary>& owned) {
  if (kept != nullptr) {
    if (plat::DynamicLibrary* library = kept->find(row.library)) return library;
  }
  owned = std::make_unique<plat::DynamicLibrary>();
  if (!owned->load(row.library)) {
    kLog(logtext::kLibraryLoadNG, owned->error());
    kLog(logtext::kLibraryLoadDetail, owned->errorText().c_str());
    return nullptr;
  }
  return kept != nullptr ? kept->keep(row.library, std::move(owned)) : owned.get();
}

void dispatch(const FunctionRow& row, const FormItems& form, LoadedLibraries* kept) {
  std::unique_ptr<plat::DynamicLibrary> owned;
  plat::DynamicLibrary* library = loadLibrary(row, kept, owned);
  if (library == nullptr) {
    writeWaitingRoom(stdout);
    return;
  }
  auto* function = reinterpret_cast<zel::AppFunction*>(library->symbol(row.function));
  if (function == nullptr) {
    kLog(logtext::kFunctionMissing, row.function);
    writeWaitingRoom(stdout);
    return;
  }
  auto* busyAnswers = reinterpret_cast<BusyCount*>(library->symbol(kProcCmdBusyAnswersSymbol));
  callApplication(function, form, busyAnswers);
  // The library's code is gone after the unload: its output must be out.
  std::fflush(stdout);
  if (owned) owned->unload();
}

}  // namespace

plat::DynamicLibrary* LoadedLibraries::find(const char* path) {
  auto it = libraries_.find(path);
  return it == libraries_.end() ? nullptr : it->second.get();
}

plat::DynamicLibrary* LoadedLibraries::keep(const char* path, std::unique_ptr<plat::DynamicLibrary> library) {
  auto& slot = libraries_[path];
  slot = std::move(library);
  return slot.get();
}

void serveRequest(LoadedLibraries* kept) {
  std::unique_ptr<FunctionTable> ownTable;
  const FunctionTable* table = nullptr;
  if (kept != nullptr) {
    KeptChecks& checks = keptChecks();
    if (!checks.server.running()) return;
    if (!succeeded(kTableFailures, checks.table.load(kFunctionTableFile))) return;
    table = &checks.table.table();
  } else {
    if (!plat::serverProcessRunning()) return;
    ownTable = std::make_unique<FunctionTable>();
    if (!succeeded(kTableFailures, readFunctionTable(kFunctionTableFile, *ownTable))) return;
    table = ownTable.get();
  }

  FormItems form;
  if (!loadForm(form)) return;

  const char* nextCgi = searchItem(zel::kFormNextCgi, form.items.get(), form.count);
  if (table->count == 0 || nextCgi == nullptr) {
    kLog(logtext::kFormDataNG);
    return;
  }
  const FunctionRow* row = findFunction(*table, nextCgi);
  if (row == nullptr) {
    kLog(logtext::kNoFunctionRow);
    return;
  }
  dispatch(*row, form, kept);
}

}  // namespace zel::gateway
