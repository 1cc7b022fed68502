// procCmd against a scripted stand-in for zelEscort on port 10012 (the
// framing seen from both sides, broken and hostile replies) and with nobody
// listening. Log records are read from a real zelAplLog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apl_log.h"
#include "test_support.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_logtext_cgicom.h"

namespace {

namespace logtext = zel::logtext::cgicom;

using Clock = std::chrono::steady_clock;

int listenEscort() { return zt::listenPort(zel::kPortEscort); }

// Serves one exchange: reads the request as its header announces it (unless
// told not to), answers with `reply` verbatim and closes; then keeps what
// else the client sent before it closed.
class FakeEscort {
 public:
  explicit FakeEscort(std::string reply, bool readRequest = true, int listenAfterMs = 0) : reply_(std::move(reply)) {
    // Listening before the constructor returns lets procCmd connect even if the thread has not
    // reached accept yet. With a delay, the port is opened by the thread instead, so earlier
    // connects are refused.
    if (listenAfterMs == 0) listener_ = listenEscort();
    // Started in the constructor body, when all members exist. request_ and trailing_ are declared
    // after thread_, so starting it in the initialiser list would let the thread use them before
    // they are constructed.
    thread_ = std::thread([this, readRequest, listenAfterMs] {
      if (listenAfterMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(listenAfterMs));
        listener_ = listenEscort();
      }
      if (listener_ < 0) return;
      // Blocks without a limit: a test that creates a FakeEscort has to let procCmd connect, or
      // join() never returns.
      int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      if (readRequest) {
        request_ = zt::readExactly(c, zel::kHeaderSize);
        if (request_.size() == zel::kHeaderSize) {
          // The length is the second of the header's four fields of eight characters: "00000027"
          // at offset 8 makes 27 more bytes to read.
          size_t n = std::stoul(request_.substr(8, 8));
          request_ += zt::readExactly(c, n);
        }
      }
      zt::sendBytes(c, reply_);
      ::shutdown(c, SHUT_WR);
      // Only the sending side is closed so far. procCmd already sees the end of the reply, while
      // bytes it sent beyond the announced length can still be collected here.
      trailing_ = zt::readToClose(c, 2000);
      ::close(c);
    });
  }
  // The thread uses the listener and the strings, so it has to end first; destroying a joinable
  // std::thread would also terminate the process.
  ~FakeEscort() {
    join();
    if (listener_ >= 0) ::close(listener_);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first means the thread has finished writing before the string is read. The call
  // therefore waits until the whole exchange is over.
  const std::string& request() {
    join();
    return request_;
  }
  const std::string& trailing() {
    join();
    return trailing_;
  }

 private:
  std::string reply_;
  int listener_ = -1;
  std::thread thread_;
  std::string request_;
  std::string trailing_;
};

// Builds the 32 characters of a reply header. The parts are put in as they are, so each must be
// eight characters long; passing the length as text allows malformed ones.
std::string header(const std::string& command, const std::string& length, const std::string& number = "00000003") {
  return command + length + "00000000" + number;
}

class ProcCmd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(log_.ok()); }

  zt::TempHome home_;
  // Needs home_ for its path, so it must stay declared after it; it is then also destroyed before
  // the folder object.
  zt::AplLog log_{home_};
  char sentinel_[1] = {'s'};
  // Points at a known byte, so a test can tell whether procCmd replaced the pointer. The sentinel
  // must never go to releaseReplyText.
  char* reply_ = sentinel_;
};

TEST_F(ProcCmd, NobodyListeningGivesOneAfterElevenAttemptsAndLogsNothing) {
  auto t0 = Clock::now();
  // No connection at all gives 1, which sets it apart from the -1 of a failed exchange.
  EXPECT_EQ(procCmd("procUserLogon,u,p", &reply_), 1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_GE(ms, 5000);  // ten pauses of 500 ms between the eleven attempts
  EXPECT_LT(ms, zt::scaled(5000) + 2000);
  EXPECT_EQ(reply_, sentinel_);
  EXPECT_TRUE(log_.takeMessages("procCmd").empty());
}

TEST_F(ProcCmd, ServerThatComesUpDuringTheRetriesIsReached) {
  // The port opens after 1.5 seconds, well inside the five seconds or so of retries. The header
  // announces 4 of the 5 payload bytes, so the reply is "0000".
  FakeEscort escort(header("OK______", "00000004") + "00000", true, 1500);
  EXPECT_EQ(procCmd("p,m", &reply_), 0);
  ASSERT_NE(reply_, sentinel_);
  EXPECT_STREQ(reply_, "0000");
  releaseReplyText(reply_);
}

TEST_F(ProcCmd, RequestFramedAndReplyDeliveredWhole) {
  const std::string text = "procUserLogon,user01,pass01";
  const std::string payload = "00013OK0welcome";
  FakeEscort escort(header("OK______", "00000015") + payload);
  ASSERT_EQ(procCmd(text.c_str(), &reply_), 0);
  EXPECT_EQ(escort.request(),
            "CGI_REQ_0000002700000000"
            "00000000" +
                text);
  // Nothing follows the 27 announced bytes, not even the text's terminator.
  EXPECT_EQ(escort.trailing(), "");
  ASSERT_NE(reply_, sentinel_);
  EXPECT_EQ(std::string(reply_), payload);
  releaseReplyText(reply_);  // the caller owns it; ASan reports it otherwise
  EXPECT_TRUE(log_.takeMessages("procCmd").empty());
}

TEST_F(ProcCmd, EmptyRequestIsAHeaderAlone) {
  FakeEscort escort(header("OK______", "00000000"));
  ASSERT_EQ(procCmd("", &reply_), 0);
  EXPECT_EQ(escort.request(), "CGI_REQ_000000000000000000000000");
  EXPECT_EQ(escort.trailing(), "");
  EXPECT_STREQ(reply_, "");
  // An empty reply is still a buffer that the caller has to release.
  releaseReplyText(reply_);
}

TEST_F(ProcCmd, LargestReplyTextArrivesWhole) {
  std::string payload(zel::kTextMax, 'x');
  // A repeating alphabet shows lost or shifted bytes that a run of one letter would hide. The
  // length in the header below is written out, so it has to match kTextMax.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  FakeEscort escort(header("OK______", "00010176") + payload);
  ASSERT_EQ(procCmd("p,m", &reply_), 0);
  EXPECT_EQ(std::strlen(reply_), payload.size());
  EXPECT_EQ(std::string(reply_), payload);
  releaseReplyText(reply_);
}

// Releasing nothing returns normally (no abort, no bad free) and logs nothing.
TEST_F(ProcCmd, ReleaseIgnoresNull) {
  // The first call runs in a child process, where exit code 0 proves that it returned. The second
  // runs in the test process itself.
  EXPECT_EXIT((releaseReplyText(nullptr), std::exit(0)), ::testing::ExitedWithCode(0), "");
  releaseReplyText(nullptr);
  EXPECT_TRUE(log_.takeMessages("procCmd").empty());
}

TEST_F(ProcCmd, NullArgumentsFailWithoutConnecting) {
  // Nobody is listening, so a connection attempt would end in 1 after the retries; -1 shows that
  // the arguments are checked first.
  EXPECT_EQ(procCmd(nullptr, &reply_), -1);
  EXPECT_EQ(procCmd("p,m", nullptr), -1);
  EXPECT_EQ(reply_, sentinel_);
}

// A back end that takes the request and never answers: procCmd gives up
// after the wait that ZEL_CGI_BACKEND_WAIT sets (the gateway then shows the
// waiting-room page) and says so in the log.
TEST_F(ProcCmd, SilentBackEndFailsAfterTheWait) {
  // FakeEscort does not fit here: it closes its sending side even after an empty reply, and
  // procCmd would see a closed connection instead of silence.
  int listener = listenEscort();
  // Has to stand before the thread is created, because leaving the test with a joinable thread
  // would terminate the process.
  ASSERT_GE(listener, 0);
  std::thread silent([listener] {
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return;
    zt::readToClose(c, 10000);  // until procCmd closes its end
    ::close(c);
  });
  ::setenv("ZEL_CGI_BACKEND_WAIT", "1", 1);
  auto started = Clock::now();
  EXPECT_EQ(procCmd("procX,msg", &reply_), -1);
  auto took = Clock::now() - started;
  ::unsetenv("ZEL_CGI_BACKEND_WAIT");
  silent.join();
  ::close(listener);
  // Slightly under the one second that was set, to allow for timer tolerance.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(zt::scaled(5000)));
  EXPECT_EQ(reply_, sentinel_);
  // The setting counts seconds and the log text milliseconds, so 1 appears as 1000.
  EXPECT_EQ(log_.takeMessages("procCmd"), std::vector<std::string>{zt::formatText(logtext::kHeaderReceiveLate, 1000)});
}

// Replies of every shape: the result, the reply text (bytes including the
// added terminator) on success, the one log record on failure.
struct ReplyCase {
  const char* what;
  std::string reply;
  bool readRequest;
  int result;
  std::string text;  // on 0: the reply buffer's first text.size() bytes
  // Null means that nothing may be logged; otherwise exactly this one record is expected.
  const char* logged;
};

class ProcCmdReplies : public ProcCmd, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ProcCmdReplies, Handled) {
  const ReplyCase& c = GetParam();
  FakeEscort escort(c.reply, c.readRequest);
  // Only the difference is checked, so busy answers counted earlier in the same process do not
  // matter.
  const int busyBefore = procCmdBusyAnswers();
  ASSERT_EQ(procCmd("procX,msg", &reply_), c.result);
  escort.join();
  EXPECT_EQ(procCmdBusyAnswers() - busyBefore, c.result == kProcCmdBusy ? 1 : 0) << "busy answers counted";
  if (c.result == 0) {
    ASSERT_NE(reply_, sentinel_);
    // Compared by length, so that a zero byte inside the payload and the added terminator are
    // checked too.
    EXPECT_EQ(std::string(reply_, c.text.size()), c.text);
    releaseReplyText(reply_);
  } else {
    EXPECT_EQ(reply_, sentinel_);  // a failure never touches the caller's pointer
  }
  std::vector<std::string> logged = log_.takeMessages("procCmd");
  if (c.logged == nullptr) {
    EXPECT_TRUE(logged.empty());
  } else {
    EXPECT_EQ(logged, std::vector<std::string>{c.logged});
  }
}

// Digits are read up to the first other character: "12ab5678" counts as 12, so the twelve z arrive
// and "tail" is ignored. A length that gives no usable number counts as 0 and is a success with an
// empty text, while fewer bytes than announced is a failure.
const ReplyCase kReplyCases[] = {
    {"NG_ERR__ answer is an empty reply", header("NG_ERR__", "00000000"), true, 0, std::string("\0", 1), nullptr},
    {"command not examined", header("WHATEVER", "00000002") + "ok", true, 0, std::string("ok\0", 3), nullptr},
    {"extra bytes after the payload ignored", header("OK______", "00000003") + "abcdef", true, 0,
     std::string("abc\0", 4), nullptr},
    {"leading digits of a malformed length", header("OK______", "12ab5678") + std::string(12, 'z') + "tail", true, 0,
     std::string(12, 'z') + std::string("\0", 1), nullptr},
    {"length without a leading digit counts 0", header("OK______", "abcdefgh") + "data", true, 0, std::string("\0", 1),
     nullptr},
    {"negative length counts 0", header("OK______", "-0000005") + "data", true, 0, std::string("\0", 1), nullptr},
    {"zero byte in the payload kept", header("OK______", "00000005") + std::string("ab\0cd", 5), true, 0,
     std::string("ab\0cd\0", 6), nullptr},
    {"BUSY____ answer: busy, counted, never an error", header("BUSY____", "00000000"), true, kProcCmdBusy, "",
     logtext::kBusy},
    {"header cut short", header("OK______", "00000005").substr(0, 20), true, -1, "", logtext::kHeaderReceiveNG},
    {"closed without a reply", "", false, -1, "", logtext::kHeaderReceiveNG},
    {"payload cut short", header("OK______", "00000010") + "abcd", true, -1, "", logtext::kReplyReceiveNG},
    {"huge announced length, nothing sent", header("OK______", "99999999"), true, -1, "", logtext::kReplyReceiveNG},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcCmdReplies, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& p) { return "case" + std::to_string(p.index); });

}  // namespace
