// Helpers for the tests: a throwaway installation root, child processes,
// loopback clients, files and Shift_JIS texts. Tests may use Linux directly.
#ifndef ZEL_TESTS_SUPPORT_TEST_SUPPORT_H
#define ZEL_TESTS_SUPPORT_TEST_SUPPORT_H

#include <sys/types.h>  // pid_t

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt {

// Folders given by the build (ZEL_BIN_DIR, ZEL_SOURCE_DIR, ZEL_BUILD_DIR).
std::string binDir();
std::string sourceDir();
std::string buildDir();
// ms scaled by ZEL_TIME_SCALE.
int scaled(int ms);

// Threads joined when the group goes, also when a failed assertion leaves
// the test early (a joinable std::thread ends the program).
class ThreadGroup {
 public:
  template <class F>
  void start(F&& f) {
    threads_.emplace_back(std::forward<F>(f));
  }
  void join() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  ~ThreadGroup() { join(); }

 private:
  std::vector<std::thread> threads_;
};

// Waits until pred() holds, polling every 10 ms; false after the scaled time-out.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);

// True while the process, or the thread of this process, `id` sleeps in the
// kernel (state S in /proc/ID/stat): blocked in a wait, a receive or an
// accept. A thread's id is its gettid().
bool sleepingInKernel(pid_t id);
// The calling thread's id, as sleepingInKernel takes it.
long currentThreadId();
// Waits (scaled time-out) until the thread `id` sleeps in the kernel: what
// a test waits for before it wakes that thread.
bool waitSleeping(pid_t id, int timeoutMs = 5000);

// A fresh installation root under /tmp with svrbin (a link to the built
// programs), cgibin, cgisrc, conf, data, doc, log and run. Removed with its
// contents at destruction. Sets ZEL_HOME in this process while it lives.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

 private:
  std::string root_;
  std::string savedHome_;
  bool hadHome_ = false;
};

// Adds "role name" to conf/access.conf of the installation, where the
// account exists: the servers then serve it (read when they start). The
// database server's account of the test clusters ("database") needs it for
// the CSV module's records and files.
void allowAccount(const TempHome& home, const std::string& role, const std::string& name);
// The account the test clusters' servers run as (ZEL_PG_OSUSER, default
// postgres; this process's own when not root).
std::string clusterServerAccount();

// A variable of this process's environment, or `fallback` where it is unset.
std::string envOr(const char* name, const char* fallback);

// This process's environment.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// As an environment value for Child: the variable is removed, not set.
inline const std::string kUnsetEnv = "\x01unset";

// A child process started with an argument vector (no shell). The
// environment is this process's plus `env`. Killed (SIGKILL) at destruction
// if still running.
// The executable file of a running process ("" when it cannot be read).
std::string executableOf(pid_t pid);
// Makes `to` start the program `from` (a symbolic link; on Windows a hard
// link, which needs no privilege). False on failure.
bool linkProgram(const std::string& from, const std::string& to);
// The suffix of program files: "" or ".exe".
extern const char* const kProgramSuffix;

class Child {
 public:
  // cwd: working folder (empty: this one). stderrFile: standard error goes
  // there (empty: inherited). stdinFd: a descriptor that becomes standard
  // input (-1: inherited), e.g. the listening socket of a FastCGI program.
  // An env value of kUnsetEnv removes the variable.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
        const std::string& stderrFile = "", int stdinFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit; returns the exit status, or -1 on time-out / signal.
  int wait(int timeoutMs);
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Loopback TCP.
int connectPort(int port);                  // -1 when nobody listens
int listenPort(int port);                   // a listener (SO_REUSEADDR, backlog 8), or -1
bool waitForPort(int port, int timeoutMs);  // until a connect succeeds
bool portFree(int port);
// A Unix stream socket (as run/zelEscort.sock); -1 when nobody listens.
int connectUnix(const std::string& path);
bool sendBytes(int fd, const std::string& bytes);
// Waits until the server has accepted the connection `fd` where the kernel
// cannot name the owner of an end not accepted yet (at once elsewhere), as
// a real client's check of its listener does. False when it did not.
bool waitAccepted(int fd, int timeoutMs = 5000);
// Reads until the peer closes (or the scaled time-out); returns what came.
std::string readToClose(int fd, int timeoutMs = 5000);
// Reads exactly n bytes or fails (returns fewer on close / time-out).
std::string readExactly(int fd, size_t n, int timeoutMs = 5000);
// Reads one log record as the log receivers do: five length digits, then a
// body of that length (the stop record is the digits alone). What came,
// shorter on a close or time-out.
std::string readLogRecord(int fd, int timeoutMs = 5000);
// As a real sender that gets no answer: ends its sending side, waits until
// the server has closed (the server looks up the sender's account on the
// live connection) and closes. False when the server did not close in time.
bool closeAfterServer(int fd, int timeoutMs = 5000);
void shutdownSending(int fd);  // ends our sending side only
void closeSocket(int fd);

// One listener that accepts connections and keeps what each one sent. It
// accepts each connection as it arrives, as the real servers do: a client
// checks its listener's account before it sends, and where the kernel cannot
// name the owner of an end not accepted yet, it waits for the accept.
class CaptureServer {
 public:
  explicit CaptureServer(int port);
  ~CaptureServer();
  bool ok() const { return fd_ >= 0; }
  // Accepts one connection and reads it to its close.
  std::string acceptOne(int timeoutMs = 5000);
  // Accepts one connection, reads one log record from it and closes it, as
  // the log receivers do (a log writer waits for that close). Whatever was
  // sent with the record beyond its length is returned after it.
  std::string acceptRecord(int timeoutMs = 5000);
  // Accepts one connection and reads it as 32-byte headers, each followed by
  // a payload of its length for the commands in `withPayload`; after each
  // message, answer(command) is sent back (nothing when it is empty). Returns
  // every byte read, up to the close (or the scaled time-out).
  std::string acceptAnswering(const std::vector<std::string>& withPayload,
                              const std::function<std::string(const std::string&)>& answer, int timeoutMs = 5000);

 private:
  void acceptLoop();
  // The oldest accepted connection not yet taken, waiting up to the scaled
  // time-out; -1 when none came.
  int nextAccepted(int timeoutMs);

  int fd_ = -1;
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<int> accepted_;  // guarded by lock_
};

// Files.
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
void removeFile(const std::string& path);  // a missing file is no failure
// The names in a folder (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> listFolder(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);  // on "\n", without it

// UTF-8 to Shift_JIS (CP932) with iconv, for expected texts.
std::string sjis(const std::string& utf8);
std::string utf8(const std::string& sjisText);

// A printf-formatted text: an expected line of the log text catalogue
// (zel_logtext.h), by its id.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The start of a catalogue text before its first value: "ocidb_begin() NG[".
std::string fixedStart(const char* format);

// An expected Shift_JIS time stamp has 31 bytes; this checks the shape.
bool looksLikeTimeStamp(const std::string& s);

}  // namespace zt

#endif
