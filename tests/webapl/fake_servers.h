// Stand-ins for the two servers webApl talks to, each on its fixed port in
// the test's own network namespace: a client-interface server that answers
// every job request with a reply text the test chose, and an application
// log receiver that keeps every record.
//
// Each runs one thread that accepts, serves one connection at a time and
// stores under a mutex; the test reads copies under the same mutex.
#ifndef ZEL_TESTS_WEBAPL_FAKE_SERVERS_H
#define ZEL_TESTS_WEBAPL_FAKE_SERVERS_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wt {

class Listener {
 public:
  explicit Listener(int port);
  virtual ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return fd_ >= 0; }

 protected:
  // Runs serve(fd) for each accepted connection until stop().
  void start();
  void stop();
  virtual void serve(int fd) = 0;

 private:
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers "CGI_REQ_" requests with "OK______" and the chosen reply text.
class FakeEscort : public Listener {
 public:
  FakeEscort();
  ~FakeEscort() override;
  void setReply(const std::string& reply);
  std::vector<std::string> requests();

 private:
  void serve(int fd) override;
  std::mutex mu_;
  std::string reply_;
  std::vector<std::string> requests_;
};

struct LogLine {
  std::string name;     // the 15-character field, trailing blanks removed
  std::string message;  // Shift_JIS, as sent
};

class LogCapture : public Listener {
 public:
  LogCapture();
  ~LogCapture() override;
  std::vector<LogLine> lines();
  // Waits until every record sent before this call has come, then forgets
  // them all: a marker record goes through the same accept queue.
  bool sync();
  // Waits until a record with this message (UTF-8, converted) has come.
  bool waitFor(const std::string& utf8Message, int timeoutMs = 5000);

 private:
  void serve(int fd) override;
  std::mutex mu_;
  std::vector<LogLine> lines_;
  int marker_ = 0;
};

}  // namespace wt

#endif
