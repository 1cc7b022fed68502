// Files: whole blocks appended (log lines, CSV batches), whole files
// replaced through a temporary file and a rename (a reader sees the old
// contents or the new, never half of them), and bounded reads (a wrong or
// hostile file cannot exhaust memory). The only place that writes files
// whole or renames a temporary over a file.
#ifndef ZEL_PLATFORM_PLAT_FILE_H
#define ZEL_PLATFORM_PLAT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plat_fd.h"

namespace plat {

// Opens `path` for appending (O_APPEND, close-on-exec), creating it with
// `mode` (less the umask) when it does not exist. False with errno.
[[nodiscard]] bool openForAppend(const std::string& path, unsigned mode, Fd& out);

// Opens `path` for reading (close-on-exec). False with errno.
[[nodiscard]] bool openForRead(const std::string& path, Fd& out);

// Reads what is there, at most n bytes: their count, 0 at the end of the
// file, -1 with errno (an interrupted read is tried again).
[[nodiscard]] long readSome(const Fd& file, void* data, size_t n);

// Opens `path` for writing, created with `mode` (less the umask) when it
// is missing; emptied first (kTruncate) or appended to. False with errno.
enum class WriteStart { kTruncate, kAppend };
[[nodiscard]] bool openForWrite(const std::string& path, WriteStart start, unsigned mode, Fd& out);

// /dev/null for reading: the standard input of a child that must read none.
[[nodiscard]] bool openNullInput(Fd& out);

// Opens `name` in the folder `folder` for appending, created (0666 less the
// umask) when missing; the folder is opened first and the name looked up in
// it, so a folder checked by its path is the folder written to. A name that
// is a symbolic link or not a regular file (a FIFO planted there never
// blocks the open) is refused.
enum class OpenInFolder { kOpened, kRefused, kFailed };
[[nodiscard]] OpenInFolder openInFolderForAppend(const std::string& folder, const std::string& name, Fd& out);

// A small settings file read whole under a shared lock taken without
// waiting, so a file another program holds locked is not read half-written.
// Only a regular file of at most maxBytes is read.
enum class LockedRead { kDone, kOpenFailed, kNotRegular, kTooLarge, kReadFailed };
[[nodiscard]] LockedRead readRegularFileLocked(const std::string& path, size_t maxBytes, std::string& out);

// Closes a file whose last writes must be known to have gone well: false
// (errno) when the close reports an error. The handle is empty after it.
[[nodiscard]] bool closeChecked(Fd& file);

// Writes all n bytes (one write() in the normal case, so a block appended
// with O_APPEND lands whole). 0 or -1 with errno.
[[nodiscard]] int writeAll(int fd, const void* data, size_t n);

// Replacing a file whole: "<path>.tmp.<pid>" is written beside it (so two
// writers never share a temporary) and renamed over path. On failure the
// temporary is removed, path keeps its old contents, errno is set. The file
// gets exactly `mode`, whatever the umask.
enum class ReplaceResult {
  kDone,
  kCreateFailed,  // the temporary could not be made (a missing folder, no right)
  kWriteFailed,   // writing, syncing or renaming it failed
};
// kDurable: the contents reach the disk before the rename (settings that
// must survive a crash); kPlain for files rewritten often (status files).
enum class Durability { kPlain, kDurable };
[[nodiscard]] ReplaceResult replaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                                        Durability durability = Durability::kPlain);

// The same as a truth value.
[[nodiscard]] bool replaceFileWhole(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Replaces `to` with a copy of the file `from`, with from's permission bits,
// the same way (temporary and rename). False with errno.
[[nodiscard]] bool copyFileReplacing(const std::string& from, const std::string& to);

// Reads a whole file of at most maxBytes. False (errno set; EFBIG when the
// file is larger) when it cannot be read whole.
[[nodiscard]] bool readFileBounded(const std::string& path, size_t maxBytes, std::string& out);

// The last maxBytes of a file (all of it when it is smaller).
[[nodiscard]] bool readFileTail(const std::string& path, size_t maxBytes, std::string& out);

// Removes a file; a file that is not there counts as removed.
[[nodiscard]] bool removeFile(const std::string& path);

// What tells one version of a file from another without reading it: the
// file itself (device and number), its size and its last change to the
// nanosecond. A file edited in place or replaced by a rename changes it.
struct FileVersion {
  uint64_t device = 0;
  uint64_t file = 0;
  int64_t size = -1;
  int64_t changedNs = 0;
  bool operator==(const FileVersion& o) const {
    return device == o.device && file == o.file && size == o.size && changedNs == o.changedNs;
  }
  bool operator!=(const FileVersion& o) const { return !(*this == o); }
};
// One look at the file (a stat on Linux). False with errno.
[[nodiscard]] bool fileVersion(const std::string& path, FileVersion& out);

// A text file read line by line into the caller's fixed buffer, as the C
// library's line read does it: a line with its line feed while it fits, a
// longer line in pieces of the buffer's size less one, the last line also
// without a line feed. No allocation: the gateway reads its function table
// through it.
class LineReader {
 public:
  // Opens path for reading (close-on-exec). False with errno.
  [[nodiscard]] bool open(const std::string& path);

  // The next line or piece of one, zero-terminated, into line (size bytes,
  // the terminator included). False at the end of the file when nothing
  // more was read, on a read error, and for a size below 2.
  [[nodiscard]] bool next(char* line, size_t size);

 private:
  Fd file_;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace plat

#endif
