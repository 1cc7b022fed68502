// The two read-only questions zelStatus asks zelEscort on 10012: the queue
// status line (D_STATUS) and one slot (D_RECORD). Both are bounded in time,
// so a server that hangs cannot hang the tool.
#ifndef ZEL_TOOLS_ZELSTATUS_ESCORT_QUERY_H
#define ZEL_TOOLS_ZELSTATUS_ESCORT_QUERY_H

#include <cstdint>
#include <string>

namespace zel::status {

// From now on the questions share one kept connection (--watch), or each
// has its own (the default).
void keepEscortConnection(bool keep);
// One command, its reply payload; false when there is no "OK______" reply
// within timeoutMs.
[[nodiscard]] bool askEscort(const char* command, const std::string& payload, int timeoutMs, std::string& reply);

// The 14 numbers of a status line (exactly the server's format); false
// for anything else.
[[nodiscard]] bool parseStatusLine(const std::string& line, int32_t (&words)[14]);

// requestTime of a D_RECORD reply (its first field).
[[nodiscard]] bool parseRecordTime(const std::string& record, int64_t& requestTime);

}  // namespace zel::status

#endif
