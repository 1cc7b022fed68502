// A test application library for the CGI gateway. It links nothing of the
// system: cutString and searchItem resolve from the gateway that loads it.
// Calls are recorded, one line per call with a monotonic time in ms, in the
// file that GWTEST_CALLS names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "zel_cgicom.h"

namespace {

int recordCall() {
  const char* path = std::getenv("GWTEST_CALLS");
  if (path == nullptr) return 0;
  int before = 0;
  if (FILE* f = std::fopen(path, "re")) {
    for (int c; (c = std::fgetc(f)) != EOF;) before += c == '\n';
    std::fclose(f);
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (FILE* f = std::fopen(path, "ae")) {
    std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    std::fclose(f);
  }
  return before;
}

}  // namespace

// Writes every item it got, "name" TAB "value" LF, behind a CGI header, and
// what the gateway's exported searchItem and cutString say about them.
ZEL_EXPORT int showItems(const zel::FormItem* items, int count) {
  recordCall();
  std::printf("Content-type: text/plain\n\n");
  std::printf("count=%d\n", count);
  for (int i = 0; i < count; ++i) std::printf("%s\t%s\n", items[i].name, items[i].value);
  const char* next = searchItem("nextcgi", items, count);
  std::printf("searchItem=%s\n", next ? next : "(null)");
  char field[8] = "";
  int pos = 0;
  int rc = next ? cutString(next, field, '_', sizeof field, static_cast<int>(std::strlen(next)), &pos) : -1;
  std::printf("cutString=%d %s\n", rc, rc == 0 ? field : "");
  return 0;
}

// Fails with a system error code every time: the form's "errno" item, else
// ECONNREFUSED (the back end not listening).
ZEL_EXPORT int failWithCode(const zel::FormItem* items, int count) {
  recordCall();
  const char* code = searchItem("errno", items, count);
  errno = code != nullptr ? std::atoi(code) : ECONNREFUSED;
  return -1;
}

// Fails with no system error code: called once.
ZEL_EXPORT int failNoCode(const zel::FormItem*, int) {
  recordCall();
  errno = 0;
  return 1;
}

// Fails twice as after a lost connection to the back end, then writes its
// page.
ZEL_EXPORT int failTwiceThenPage(const zel::FormItem*, int count) {
  if (recordCall() < 2) {
    errno = ECONNRESET;
    return -1;
  }
  std::printf("Content-type: text/plain\n\nthird call, %d items\n", count);
  return 0;
}

// What a persistent gateway must not carry from one request to the next:
// the variables it was given (and one it sets itself), its working folder,
// and its standard input.
ZEL_EXPORT int showEnvironment(const zel::FormItem*, int) {
  std::printf("Content-type: text/plain\n\n");
  for (const char* name : {"QUERY_STRING", "REQUEST_METHOD", "HTTP_X_ZEL_TEST", "GWTEST_LEFT_BEHIND"}) {
    const char* value = std::getenv(name);
    std::printf("%s=%s\n", name, value ? value : "(unset)");
  }
  char cwd[4096] = "";
  std::printf("cwd=%s\n", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  std::printf("stdin at end=%d\n", std::fgetc(stdin) == EOF);
  setenv("GWTEST_LEFT_BEHIND", "yes", 1);
  if (chdir("/") != 0) return 1;
  return 0;
}

// A page of more than 64 KiB, written in pieces of every size up to 1000.
ZEL_EXPORT int largePage(const zel::FormItem*, int) {
  std::printf("Content-type: text/plain\n\n");
  for (int i = 0; i < 300; ++i) {
    std::string line(static_cast<size_t>(i * 7 % 1000), static_cast<char>('a' + i % 26));
    std::printf("%03d %s\n", i, line.c_str());
  }
  return 0;
}

// Writes its page and ends the process with exit(), as a CGI program may.
ZEL_EXPORT int exitAfterPage(const zel::FormItem*, int count) {
  std::printf("Content-type: text/plain\n\nexit after the page, %d items\n", count);
  std::exit(0);
}

// Writes half a page, then crashes (SIGABRT: a sanitizer build turns a
// SIGSEGV into an ordinary exit).
ZEL_EXPORT int crashHalfway(const zel::FormItem*, int) {
  std::printf("Content-type: text/plain\n\nhalf a page");
  std::abort();
}

// How many times this library has been called in this process: 1 on every
// call where the process ends after its request, counting up where the
// library stays loaded.
ZEL_EXPORT int countCalls(const zel::FormItem*, int) {
  static int calls = 0;
  std::printf("Content-type: text/plain\n\ncall %d\n", ++calls);
  return 0;
}

// As procCmd's library does: the count of busy answers in this process.
static int busyAnswers = 0;
ZEL_EXPORT int procCmdBusyAnswers(void) noexcept { return busyAnswers; }

// A call whose back end answered busy: fails with a code that would
// otherwise be retried; the gateway answers 503 at once.
ZEL_EXPORT int busyBackEnd(const zel::FormItem*, int) {
  ++busyAnswers;
  errno = EAGAIN;
  return -1;
}
