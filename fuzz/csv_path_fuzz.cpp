// zelGetCsvFile's file names: whatever path a sender names (dot parts,
// doubled slashes, links, long names, bytes of every kind), a file is only
// ever opened and written inside the data folder. It refuses to run as
// root (scripts/fuzz.sh runs the targets as nobody), so a fault could not
// reach the machine's files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "csv_file.h"

namespace fs = std::filesystem;

namespace {

std::string root;

// Every file under `dir` (links not followed), as a count.
size_t filesUnder(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::geteuid() == 0) {
    std::fputs("fuzz_csv_path: run it as an unprivileged account\n", stderr);
    std::abort();
  }
  char tmpl[] = "/tmp/zelfuzzcsv.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  root = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  fs::create_directories(root + "/home/data/sub");
  fs::create_directories(root + "/outside");
  fs::create_symlink(root + "/outside", root + "/home/data/link");
  fs::create_symlink(root + "/outside/target.csv", root + "/home/data/file.csv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  std::string path = input.substr(0, cut);
  const std::string line = cut == std::string::npos ? "x" : input.substr(cut + 1);
  // Most names start in or near the folder; a name of its own stays as it is.
  if (path.empty() || path[0] != '/') path = root + "/home/data/" + path;
  zel::csv::CsvFile file(zel::csv::dataFolder(root + "/home"));
  if (file.open(path.c_str()) == zel::csv::OpenResult::kOpened) (void)file.appendLine(line.data(), line.size());
  file.close();
  if (filesUnder(root + "/outside") != 0 || filesUnder(root) != filesUnder(root + "/home") + 2) __builtin_trap();
  // Written files go again, so the folder stays small.
  std::error_code ec;
  std::vector<fs::path> written;
  for (fs::recursive_directory_iterator it(root + "/home/data", ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) written.push_back(it->path());
  for (const fs::path& p : written) fs::remove(p, ec);
  return 0;
}
