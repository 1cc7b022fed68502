// The three outputs of zelStatus: a table for people (Shift_JIS; the caller
// converts it for the terminal), JSON for scripts (UTF-8) and the
// Prometheus text exposition format for scraping.
#ifndef ZEL_TOOLS_ZELSTATUS_STATUS_RENDER_H
#define ZEL_TOOLS_ZELSTATUS_STATUS_RENDER_H

#include <string>

#include "system_status.h"

namespace zel::status {

const char* healthWord(Health h);  // "healthy", "degraded", "down"
std::string renderTable(const SystemStatus& s);
std::string renderJson(const SystemStatus& s);
std::string renderPrometheus(const SystemStatus& s);

}  // namespace zel::status

#endif
