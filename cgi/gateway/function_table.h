// The gateway's function table, "zelCgiConf.txt": one row per line,
// "function key,function name,library path". The request can only select a
// row; the library and function always come from the table.
//
// The file is opened by its bare name, in the working folder the web server
// gives the gateway. lighttpd's mod_cgi runs a CGI program in the folder of
// the program itself, so the table lies beside zelCgiScript.cgi, and a
// relative library path is taken from there (e.g. ../svrbin/webApl.so).
#ifndef ZEL_CGI_GATEWAY_FUNCTION_TABLE_H
#define ZEL_CGI_GATEWAY_FUNCTION_TABLE_H

#include <array>
#include <cstddef>

#include "plat_file.h"

namespace zel::gateway {

constexpr char kFunctionTableFile[] = "zelCgiConf.txt";
constexpr int kMaxFunctions = 100;       // MAX_NUM_FUNC
constexpr size_t kKeySize = 32;          // at most 31 characters
constexpr size_t kFunctionSize = 32;     // at most 31 characters
constexpr size_t kLibrarySize = 64;      // at most 63 (62 on a last line without line feed)
constexpr size_t kLineBufferSize = 256;  // a longer line is read as several lines

struct FunctionRow {
  char key[kKeySize];
  char function[kFunctionSize];
  char library[kLibrarySize];
};

struct FunctionTable {
  std::array<FunctionRow, kMaxFunctions> rows;
  int count = 0;
};

enum class TableResult {
  kOk,
  kOpenFailed,   // "fopen NG"
  kTooManyRows,  // "over MAX_NUM_FUNC NG"
  kCutFailed,    // "cutString NG"
};

// Reads the table from `fileName` (opened by that name, so relative to the
// working directory).
[[nodiscard]] TableResult readFunctionTable(const char* fileName, FunctionTable& table);

// The table of a process that serves many requests: read again only when
// the file is no longer the one last read (plat::fileVersion), so an
// unchanged table costs a request one look at the file and an edited one is
// read at the next request. Only a table read whole is kept: a failed read
// is tried (and logged) again at each request, as without keeping.
class KeptFunctionTable {
 public:
  [[nodiscard]] TableResult load(const char* fileName);
  [[nodiscard]] const FunctionTable& table() const { return table_; }

 private:
  FunctionTable table_;
  plat::FileVersion version_;
  bool kept_ = false;
};

// First row whose key equals `key` exactly, or null.
[[nodiscard]] const FunctionRow* findFunction(const FunctionTable& table, const char* key);

}  // namespace zel::gateway

#endif
