#include "csv_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat_fd.h"
#include "plat_file.h"
#include "plat_folder.h"
#include "plat_path.h"

namespace zel::csv {

namespace {

constexpr char kLineEnd[] = "\r\n";

}  // namespace

std::string dataFolder(const std::string& installRoot) {
  return installRoot.empty() ? std::string() : plat::homePath(installRoot, "data");
}

OpenResult CsvFile::open(const char* path) {
  file_.reset();
  std::string folder;
  std::string name;
  if (!plat::splitAbsolutePath(path, folder, name) || name == "." || name == "..") return OpenResult::kRefused;

  std::string root = plat::canonicalFolder(folder_);
  std::string parent = plat::canonicalFolder(folder);
  if (root.empty() || parent.empty()) return OpenResult::kFailed;
  if (!plat::pathInside(parent, root)) return OpenResult::kRefused;

  // Opened relative to the checked folder, so the check and the open see
  // the same folder.
  plat::Fd fd;
  switch (plat::openInFolderForAppend(parent, name, fd)) {
    case plat::OpenInFolder::kOpened:
      break;
    case plat::OpenInFolder::kRefused:
      return OpenResult::kRefused;
    case plat::OpenInFolder::kFailed:
      return OpenResult::kFailed;
  }
  file_ = std::move(fd);
  return OpenResult::kOpened;
}

bool CsvFile::close() {
  if (!file_.valid()) return true;
  return plat::closeChecked(file_);
}

bool CsvFile::appendLine(const char* line, size_t n) {
  if (!file_.valid()) return false;
  const size_t len = ::strnlen(line, n);
  // Worst case is a payload of line feeds only, each doubled; sizeof counts the terminating zero
  // too. "a\nb" reserves 9 bytes and uses 6.
  const size_t need = 2 * len + sizeof kLineEnd;
  if (need > outCap_) {
    out_.reset(new (std::nothrow) char[need]);
    // Zero after a failed allocation makes the next call allocate again.
    outCap_ = out_ ? need : 0;
    if (!out_) {
      errno = ENOMEM;
      return false;
    }
  }
  char* o = out_.get();
  for (size_t i = 0; i < len; ++i) {
    if (line[i] == '\n') *o++ = '\r';
    *o++ = line[i];
  }
  *o++ = '\r';
  *o++ = '\n';
  return plat::writeAll(file_.get(), out_.get(), static_cast<size_t>(o - out_.get())) == 0;
}

}  // namespace zel::csv
