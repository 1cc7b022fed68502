// zelCgiScript.cgi: one form request. Server check, function table, form
// data, dispatch into the application library the table names, and the
// waiting-room page when the application function keeps failing. Always
// ends with status 0; where it writes no byte the web server reports a failed
// CGI program.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "form_data.h"
#include "function_table.h"
#include "plat_dl.h"
#include "plat_proccheck.h"
#include "plat_time.h"
#include "waiting_room.h"
#include "zel_cgicom.h"
#include "zel_sockcom.h"

namespace {

constexpr char kComponent[] = "zelCgiScript";
constexpr char kSplitComponent[] = "dispatchReq";
// A failing application function with a system error code is called again,
// up to 10 times, 500 ms apart.
constexpr int kCallRetries = 10;
constexpr int kCallPauseMs = 500;

__attribute__((format(printf, 2, 3))) void logText(const char* component, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zel::logWriteV(component, format, args);
  va_end(args);
}

bool loadTable(gateway::FunctionTable& table) {
  switch (gateway::readFunctionTable(gateway::kFunctionTableFile, table)) {
    case gateway::TableResult::kOk:
      return true;
    case gateway::TableResult::kOpenFailed:
      logText(kComponent, "fopen NG");
      return false;
    case gateway::TableResult::kTooManyRows:
      logText(kComponent, "over MAX_NUM_FUNC NG");
      return false;
    case gateway::TableResult::kCutFailed:
      logText(kComponent, "cutString NG");
      return false;
  }
  return false;
}

bool loadForm(gateway::FormItems& form) {
  std::string data;
  switch (gateway::readFormData(std::getenv("QUERY_STRING"), stdin, data)) {
    case gateway::ReadResult::kOk:
      break;
    case gateway::ReadResult::kQueryTooLong:
      logText(kComponent, "over MAX_FORM_DATA_SIZE NG1");
      return false;
    case gateway::ReadResult::kTooLong:
      logText(kComponent, "over MAX_FORM_DATA_SIZE NG2");
      return false;
  }
  int error = 0;
  switch (gateway::splitFormData(data.c_str(), form, error)) {
    case gateway::SplitResult::kOk:
      return true;
    case gateway::SplitResult::kAllocItems:
      logText(kSplitComponent, "malloc() NG1[%d]", error);
      return false;
    case gateway::SplitResult::kAllocRaw:
      logText(kSplitComponent, "malloc() NG2[%d]", error);
      return false;
    case gateway::SplitResult::kAllocDecoded:
      logText(kSplitComponent, "malloc() NG3[%d]", error);
      return false;
    case gateway::SplitResult::kCutItem:
      logText(kSplitComponent, "cutString() NG1");
      return false;
    case gateway::SplitResult::kDecode:
      logText(kSplitComponent, "convData() NG");
      return false;
    case gateway::SplitResult::kCutName:
      logText(kSplitComponent, "cutString() NG2");
      return false;
    case gateway::SplitResult::kCutValue:
      logText(kSplitComponent, "cutString() NG3");
      return false;
  }
  return false;
}

// Calls the application function until it succeeds, fails without a system
// error code, or has been called 11 times. errno is cleared before each
// call, so the code read afterwards is the function's own and not one left
// behind by the loader or by an earlier call.
void callApplication(zel::AppFunction* function, const gateway::FormItems& form) {
  for (int retries = 0;; ++retries) {
    errno = 0;
    int result = function(form.items.get(), form.count);
    int code = errno;
    std::fflush(stdout);
    if (result == 0) return;
    if (code == 0 || retries >= kCallRetries) {
      logText(kComponent, "funcCgi NG[%d]", code);
      gateway::writeWaitingRoom(stdout);
      return;
    }
    plat::sleepMs(kCallPauseMs);
  }
}

void dispatch(const gateway::FunctionRow& row, const gateway::FormItems& form) {
  plat::DynamicLibrary library;
  if (!library.load(row.library)) {
    logText(kComponent, "LoadLibrary NG[%d]", library.error());
    logText(kComponent, "LoadLibrary detail[%s]", library.errorText().c_str());
    gateway::writeWaitingRoom(stdout);
    return;
  }
  auto* function = reinterpret_cast<zel::AppFunction*>(library.symbol(row.function));
  if (function == nullptr) {
    logText(kComponent, "GetProcAddress NG funcName[%s]", row.function);
    gateway::writeWaitingRoom(stdout);
    return;
  }
  callApplication(function, form);
  // The library's code is gone after the unload: its output must be out.
  std::fflush(stdout);
  library.unload();
}

void serveRequest() {
  if (!plat::serverProcessRunning()) return;

  auto table = std::make_unique<gateway::FunctionTable>();
  if (!loadTable(*table)) return;

  gateway::FormItems form;
  if (!loadForm(form)) return;

  const char* nextCgi = searchItem(zel::kFormNextCgi, form.items.get(), form.count);
  if (table->count == 0 || nextCgi == nullptr) {
    logText(kComponent, "form data NG");
    return;
  }
  const gateway::FunctionRow* row = gateway::findFunction(*table, nextCgi);
  if (row == nullptr) {
    logText(kComponent, "searchFunc NG");
    return;
  }
  dispatch(*row, form);
}

}  // namespace

int main() {
  try {
    serveRequest();
  } catch (...) {
    // Out of memory while reading the request: end like any failed request.
  }
  std::fflush(stdout);
  return 0;
}
