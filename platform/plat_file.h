// Files: whole blocks appended (log lines, CSV batches), small whole files
// replaced through a temporary file and a rename (a reader sees the old
// contents or the new, never half of them), and bounded reads (a wrong or
// hostile file cannot exhaust memory).
#ifndef PLAT_FILE_H
#define PLAT_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "plat_fd.h"

namespace plat {

// Opens `path` for appending (O_APPEND, close-on-exec), creating it with
// `mode` (less the umask) when it does not exist. False with errno.
bool openForAppend(const std::string& path, unsigned mode, Fd& out);

// Writes all n bytes (one write() in the normal case, so a block appended
// with O_APPEND lands whole). 0 or -1 with errno.
int writeAll(int fd, const void* data, size_t n);

// Replaces path with bytes: writes "<path>.tmp.<pid>" beside it (so two
// writers never share a temporary), then renames it over path. On failure
// the temporary is removed, path keeps its old contents, errno is set. The
// file gets exactly `mode`, whatever the umask.
bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file of at most maxBytes. False (errno set; EFBIG when the
// file is larger) when it cannot be read whole.
bool readFileBounded(const std::string& path, size_t maxBytes, std::string& out);

// The last maxBytes of a file (all of it when it is smaller).
bool readFileTail(const std::string& path, size_t maxBytes, std::string& out);

// Removes a file; a file that is not there counts as removed.
bool removeFile(const std::string& path);

// Makes one folder (its parent must exist); an existing folder is fine.
bool makeFolder(const std::string& path, unsigned mode = 0755);

}  // namespace plat

#endif
