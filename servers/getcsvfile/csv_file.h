// The CSV file that zelGetCsvFile is writing, and where it may write one.
//
// A sender names the file by its full path. The receiver runs as the
// service's account and would append whatever a local peer sends to any
// file that account can write, so a file is only opened inside the data
// folder of the installation (ZEL_HOME/data, or a folder below it), never
// through a symbolic link as its last part, and only if it is a regular file.
#ifndef ZEL_SERVERS_GETCSVFILE_CSV_FILE_H
#define ZEL_SERVERS_GETCSVFILE_CSV_FILE_H

#include <memory>
#include <string>

#include "plat_fd.h"

namespace zel::csv {

enum class OpenResult {
  kOpened,
  kRefused,  // not a full path, or not inside the data folder
  kFailed,   // the folder does not exist, or the file cannot be opened
};

class CsvFile {
 public:
  // `folder` is the only folder (with its subfolders) that files may be in.
  explicit CsvFile(std::string folder) : folder_(std::move(folder)) {}

  // Opens `path` for appending; a missing file is created, an existing one
  // keeps its content. A file that is open already is closed first.
  [[nodiscard]] OpenResult open(const char* path);
  bool isOpen() const { return file_.valid(); }
  // Writes the line (up to its first zero byte, at most n bytes) in text
  // mode: every line feed inside becomes CR LF, and CR LF ends the line. A
  // payload of several lines joined by line feeds is thus written as those
  // lines. One write() per call, nothing kept back: the file holds every
  // line as soon as this returns. False when the write failed (errno).
  [[nodiscard]] bool appendLine(const char* line, size_t n);
  // False when the close reported an error (errno); the file is closed
  // either way, so a caller that only ends the file may ignore it.
  bool close();

 private:
  std::string folder_;
  plat::Fd file_;
  // The text-mode form of one payload: at most twice its size plus CR LF.
  std::unique_ptr<char[]> out_;
  size_t outCap_ = 0;
};

// The folder of the given installation root that receives CSV files.
[[nodiscard]] std::string dataFolder(const std::string& installRoot);

}  // namespace zel::csv

#endif
