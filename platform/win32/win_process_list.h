// The process list of Windows (a Toolhelp32 snapshot) and the image path of
// a process, for plat_procinfo and plat_proccheck.
#ifndef ZEL_PLATFORM_WIN32_WIN_PROCESS_LIST_H
#define ZEL_PLATFORM_WIN32_WIN_PROCESS_LIST_H

#include <string>
#include <vector>

namespace plat::win {

struct ProcessEntry {
  int pid;
  std::string exeName;  // the program file's name, as the snapshot has it
};

std::vector<ProcessEntry> processList();

// The full path of the program file process pid runs; false when the
// process is gone or not ours to look at.
bool imagePath(int pid, std::string& out);

// A path in the one form two paths are compared in: "\" separators, lower
// case (the file system ignores case), no ".exe" at the end (programs are
// named without it).
std::string comparablePath(std::string path);

}  // namespace plat::win

#endif
