#include "db_scripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat_fd.h"
#include "plat_process.h"
#include "zel_ocicom.h"

namespace zelsetup {

namespace {

constexpr int kScriptTimeoutMs = 10 * 60 * 1000;

// A field of a libpq password file: ':' and '\' are escaped with '\'.
std::string passFileField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ':' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A private folder with the password file in it, removed with its content.
class PasswordFile {
 public:
  explicit PasswordFile(const DbLogon& logon) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/zelsetup.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;  // mode 0700
    dir_ = tmpl;
    path_ = dir_ + "/pgpass";
    plat::Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return;
    std::string line = "*:*:*:" + passFileField(logon.user) + ":" + passFileField(logon.password) + "\n";
    ok_ = ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  ~PasswordFile() {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  bool ok_ = false;
};

}  // namespace

std::string moduleDeclaration(const std::string& modulePath) {
  std::string quoted;
  for (char c : modulePath) {
    if (c == '\'') quoted.push_back('\'');
    quoted.push_back(c);
  }
  return "CREATE OR REPLACE FUNCTION zel_rpccom_send_csv_data(varchar, varchar) RETURNS integer AS '" +
         quoted + "', 'zel_send_csv_data' LANGUAGE C VOLATILE;\n";
}

bool writeRpcScript(const std::string& sqlDir, const std::string& modulePath) {
  std::ifstream in(sqlDir + "/sql_rpc.txt", std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  const std::string target = sqlDir + "/sql_rpc2.txt";
  const std::string tmp = target + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << moduleDeclaration(modulePath) << body.str();
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  return !ec;
}

void runScripts(const std::string& sqlDir, const std::string& logPath, const DbLogon& logon) {
  PasswordFile passFile(logon);
  if (!passFile.ok()) {
    // Said where the operator looks for the outcome of the scripts.
    std::ofstream log(logPath, std::ios::binary | std::ios::trunc);
    log << "setup: the private password file for psql could not be written; no script was run.\n";
    return;
  }
  // setup is single-threaded: the children take these from our environment.
  ::setenv("PGPASSFILE", passFile.path().c_str(), 1);
  ::setenv("PGUSER", logon.user.c_str(), 1);
  ::unsetenv("PGPASSWORD");
  if (ocidb_isService(logon.connectId.c_str())) {
    ::setenv("PGSERVICE", logon.connectId.c_str(), 1);
    ::unsetenv("PGDATABASE");
  } else {
    ::setenv("PGDATABASE", logon.connectId.c_str(), 1);
    ::unsetenv("PGSERVICE");
  }

  plat::Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  bool first = true;
  for (const char* script : kScripts) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (first ? O_TRUNC : O_APPEND);
    plat::Fd log(::open(logPath.c_str(), flags, 0600));
    // A folder setup may not write to must not skip the scripts: their
    // output then goes to our standard error.
    if (!log.valid() && first) {
      std::fprintf(stderr, "%s: open NG[%d]; the results follow here\n", logPath.c_str(), errno);
    }
    first = false;
    int out = log.valid() ? log.get() : STDERR_FILENO;
    plat::ProcessOptions options;
    options.searchPath = true;
    options.workDir = sqlDir;
    options.stdinFd = devNull.get();
    options.stdoutFd = out;
    options.stderrFd = out;
    int pid = -1;
    if (plat::startProcess({"psql", "-X", "-w", "-f", script}, options, &pid)) {
      plat::waitProcess(pid, kScriptTimeoutMs);
    }
  }
  ::unsetenv("PGPASSFILE");
}

}  // namespace zelsetup
