// The installation root (ZEL_HOME) and paths below it: root, "/", relative
// path with "/" separators.
#ifndef ZEL_PLATFORM_PLAT_PATH_H
#define ZEL_PLATFORM_PLAT_PATH_H

#include <string>
#include <string_view>

namespace plat {

// What the installation root setting (ZEL_HOME) holds. The one place that
// reads it: programs and tools ask here, never the environment.
enum class RootSetting {
  kUsable,  // 1 to zel::kHomePathMax characters
  kUnset,
  kEmpty,    // would put the files at "/log/..."
  kTooLong,  // longer than the path buffers take: refused rather than cut
};

// The setting as it is, whatever its length, into `value` (empty when
// unset), and what it is worth.
[[nodiscard]] RootSetting installRootSetting(std::string& value);

// The setting read in place, whatever its length (empty when unset): for
// a check made at every call, without a copy. The view lasts until the
// environment changes.
std::string_view installRootView();

// A usable root into `out`; false (and out untouched) otherwise.
[[nodiscard]] bool installRoot(std::string& out);

// root + "/" + rel.
std::string homePath(std::string_view root, std::string_view rel);

// Same into a fixed buffer; false (and out untouched) when it does not fit
// with its terminator.
[[nodiscard]] bool homePath(char* out, size_t cap, std::string_view root, std::string_view rel);

// Whether `path` is `root` or lies below it; both canonical (see
// canonicalPath). Windows compares without regard to case, as its file
// systems do.
[[nodiscard]] bool pathInside(const std::string& path, const std::string& root);

// An absolute path (POSIX: from '/'; Windows: from a drive, "C:\\...") cut
// into its folder and its last name. False for a relative path or one that
// ends in a separator.
[[nodiscard]] bool splitAbsolutePath(const std::string& path, std::string& folder, std::string& name);

// Sets a variable of this process's environment, which children inherit;
// nullptr removes it. Not thread-safe (as setenv): for single-threaded tools.
void setEnvironment(const char* name, const char* value);

// The read deadline of the servers in ms: ZEL_READ_DEADLINE_MS when it holds
// a number from 1 to 3600000, else zel::kReadDeadlineMsDefault.
int readDeadlineMs();

// A number setting from the environment (a time in ms or s, a count): the
// variable `name` when it holds a whole number from min to max, else
// fallback (also when unset or empty).
int numberSetting(const char* name, int min, int max, int fallback);

// Sets a setting of the environment for this process and the programs it
// starts. Not safe while other threads read the environment.
void setSetting(const char* name, const char* value);

}  // namespace plat

#endif
