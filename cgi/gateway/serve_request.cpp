// One form request: server check, function table, form data, dispatch into
// the application library the table names, and the waiting-room page when
// the application function keeps failing.
#include "serve_request.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "form_data.h"
#include "function_table.h"
#include "plat_dl.h"
#include "plat_proccheck.h"
#include "plat_time.h"
#include "waiting_room.h"
#include "zel_cgicom.h"
#include "zel_sockcom.h"

namespace gateway {
namespace {

constexpr char kComponent[] = "zelCgiScript";
constexpr char kSplitComponent[] = "dispatchReq";
// A failing application function with a system error code is called again,
// up to 10 times, 500 ms apart.
constexpr int kCallRetries = 10;
constexpr int kCallPauseMs = 500;

using BusyCount = int();

__attribute__((format(printf, 2, 3))) void logText(const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zel::logWriteV(component, format, args);
  va_end(args);
}

bool loadTable(FunctionTable& table) {
  switch (readFunctionTable(kFunctionTableFile, table)) {
    case TableResult::kOk:
      return true;
    case TableResult::kOpenFailed:
      logText(kComponent, "fopen NG");
      return false;
    case TableResult::kTooManyRows:
      logText(kComponent, "over MAX_NUM_FUNC NG");
      return false;
    case TableResult::kCutFailed:
      logText(kComponent, "cutString NG");
      return false;
  }
  return false;
}

bool loadForm(FormItems& form) {
  std::string data;
  switch (readFormData(std::getenv("QUERY_STRING"), stdin, data)) {
    case ReadResult::kOk:
      break;
    case ReadResult::kQueryTooLong:
      logText(kComponent, "over MAX_FORM_DATA_SIZE NG1");
      return false;
    case ReadResult::kTooLong:
      logText(kComponent, "over MAX_FORM_DATA_SIZE NG2");
      return false;
  }
  int error = 0;
  switch (splitFormData(data.c_str(), form, error)) {
    case SplitResult::kOk:
      return true;
    case SplitResult::kAllocItems:
      logText(kSplitComponent, "malloc() NG1[%d]", error);
      return false;
    case SplitResult::kAllocRaw:
      logText(kSplitComponent, "malloc() NG2[%d]", error);
      return false;
    case SplitResult::kAllocDecoded:
      logText(kSplitComponent, "malloc() NG3[%d]", error);
      return false;
    case SplitResult::kCutItem:
      logText(kSplitComponent, "cutString() NG1");
      return false;
    case SplitResult::kDecode:
      logText(kSplitComponent, "convData() NG");
      return false;
    case SplitResult::kCutName:
      logText(kSplitComponent, "cutString() NG2");
      return false;
    case SplitResult::kCutValue:
      logText(kSplitComponent, "cutString() NG3");
      return false;
  }
  return false;
}

// Calls the application function until it succeeds, fails without a system
// error code, or has been called 11 times. errno is cleared before each
// call, so the code read afterwards is the function's own and not one left
// behind by the loader or by an earlier call.
// A call that failed after the back end answered busy is not repeated: the
// page says 503 with Retry-After (busyAnswers: the library's count, null
// when the application does not use procCmd).
void callApplication(zel::AppFunction* function, const FormItems& form, BusyCount* busyAnswers) {
  for (int retries = 0;; ++retries) {
    const int busyBefore = busyAnswers != nullptr ? busyAnswers() : 0;
    errno = 0;
    int result = function(form.items.get(), form.count);
    int code = errno;
    std::fflush(stdout);
    if (result == 0) return;
    if (busyAnswers != nullptr && busyAnswers() != busyBefore) {
      logText(kComponent, "funcCgi busy");
      writeBusyPage(stdout);
      return;
    }
    if (code == 0 || retries >= kCallRetries) {
      logText(kComponent, "funcCgi NG[%d]", code);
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
    logText(kComponent, "LoadLibrary NG[%d]", owned->error());
    logText(kComponent, "LoadLibrary detail[%s]", owned->errorText().c_str());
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
    logText(kComponent, "GetProcAddress NG funcName[%s]", row.function);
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
  if (!plat::serverProcessRunning()) return;

  auto table = std::make_unique<FunctionTable>();
  if (!loadTable(*table)) return;

  FormItems form;
  if (!loadForm(form)) return;

  const char* nextCgi = searchItem(zel::kFormNextCgi, form.items.get(), form.count);
  if (table->count == 0 || nextCgi == nullptr) {
    logText(kComponent, "form data NG");
    return;
  }
  const FunctionRow* row = findFunction(*table, nextCgi);
  if (row == nullptr) {
    logText(kComponent, "searchFunc NG");
    return;
  }
  dispatch(*row, form, kept);
}

}  // namespace gateway
