// The installation root (ZEL_HOME) and paths below it: root, "/", relative
// path with "/" separators.
#ifndef PLAT_PATH_H
#define PLAT_PATH_H

#include <string>
#include <string_view>

namespace plat {

// Value of ZEL_HOME; false when it is not set, empty, or longer than
// zel::kHomePathMax characters.
bool installRoot(std::string& out);

// root + "/" + rel.
std::string homePath(std::string_view root, std::string_view rel);

// Same into a fixed buffer; false (and out untouched) when it does not fit
// with its terminator.
bool homePath(char* out, size_t cap, std::string_view root, std::string_view rel);

// The read deadline of the servers in ms: ZEL_READ_DEADLINE_MS when it holds
// a number from 1 to 3600000, else zel::kReadDeadlineMsDefault.
int readDeadlineMs();

// A time setting from the environment in ms: the variable `name` when it
// holds a number from minMs to maxMs, else fallbackMs.
int settingMs(const char* name, int minMs, int maxMs, int fallbackMs);

}  // namespace plat

#endif
