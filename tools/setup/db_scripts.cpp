#include "db_scripts.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat_fd.h"
#include "plat_file.h"
#include "plat_folder.h"
#include "plat_path.h"
#include "plat_process.h"
#include "zel_ocicom.h"

namespace zel::setup {

namespace {

constexpr int kScriptTimeoutMs = 10 * 60 * 1000;
// sql_rpc.txt is a few lines; anything far larger is not the shipped script.
constexpr size_t kScriptMaxBytes = 1 << 20;

// A line of setup's own among the scripts' output.
void note(int fd, const std::string& text) { (void)plat::writeAll(fd, text.data(), text.size()); }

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
    if (!plat::makePrivateTempFolder("zelsetup", dir_)) return;
    path_ = plat::homePath(dir_, "pgpass");
    std::string line = "*:*:*:" + passFileField(logon.user) + ":" + passFileField(logon.password) + "\n";
    ok_ = plat::replaceFileWhole(path_, line, 0600);
  }
  ~PasswordFile() {
    // What cannot be removed stays private: the folder is the account's alone.
    if (!dir_.empty()) (void)plat::removeTree(dir_);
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
  return "CREATE OR REPLACE FUNCTION zel_rpccom_send_csv_data(varchar, varchar) RETURNS integer AS '" + quoted +
         "', 'zel_send_csv_data' LANGUAGE C VOLATILE;\n";
}

bool writeRpcScript(const std::string& sqlDir, const std::string& modulePath) {
  // Without a readable sql_rpc.txt the declaration stands alone, as it always did.
  std::string body;
  if (!plat::readFileBounded(sqlDir + "/sql_rpc.txt", kScriptMaxBytes, body)) body.clear();
  return plat::replaceFileWhole(sqlDir + "/sql_rpc2.txt", moduleDeclaration(modulePath) + body, 0644);
}

void runScripts(const std::string& sqlDir, const std::string& logPath, const DbLogon& logon) {
  PasswordFile passFile(logon);
  if (!passFile.ok()) {
    // Said where the operator looks for the outcome of the scripts.
    (void)plat::replaceFileWhole(
        logPath, "setup: the private password file for psql could not be written; no script was run.\n", 0644);
    return;
  }
  // setup is single-threaded: the children take these from our environment.
  plat::setEnvironment("PGPASSFILE", passFile.path().c_str());
  plat::setEnvironment("PGUSER", logon.user.c_str());
  plat::setEnvironment("PGPASSWORD", nullptr);
  if (ocidb_isService(logon.connectId.c_str())) {
    plat::setEnvironment("PGSERVICE", logon.connectId.c_str());
    plat::setEnvironment("PGDATABASE", nullptr);
  } else {
    plat::setEnvironment("PGDATABASE", logon.connectId.c_str());
    plat::setEnvironment("PGSERVICE", nullptr);
  }

  plat::Fd devNull;
  (void)plat::openNullInput(devNull);  // without it, psql inherits our standard input
  bool first = true;
  for (const char* script : kScripts) {
    plat::Fd log;
    (void)plat::openForWrite(logPath, first ? plat::WriteStart::kTruncate : plat::WriteStart::kAppend, 0600, log);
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
    if (!plat::startProcess({"psql", "-X", "-w", "-f", script}, options, &pid)) {
      note(out, std::string("setup: psql could not be started for ") + script + " [" + std::to_string(errno) + "]\n");
      continue;
    }
    if (plat::waitProcess(pid, kScriptTimeoutMs) == plat::ProcessWait::kRunning) {
      // Killed and reaped: the next script must not run beside it, and no
      // zombie outlives the wait.
      (void)plat::killProcess(pid);
      (void)plat::waitProcess(pid, -1);
      note(out, std::string("setup: ") + script + " did not end within " + std::to_string(kScriptTimeoutMs / 60000) +
                    " minutes; psql was ended\n");
    }
  }
  plat::setEnvironment("PGPASSFILE", nullptr);
}

}  // namespace zel::setup
