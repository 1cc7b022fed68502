// zelCgiScript.fcgi driven the way a web server drives it, without one: the
// test makes the listening socket (descriptor 0 of the program), connects
// and speaks FastCGI records. The application function (gwTestBackEnd.so)
// holds its call in a stand-in zelEscort that the test controls, so each
// case knows the request process is blocked in the back end when the web
// server gives the request up, or releases it itself.
//
// Given up (an abort record, or the connection closed): the supervisor
// kills the request process, which closes its back-end connection (what
// makes the real escort drop or cancel the call), ends the request with no
// page, and serves the next one with a new request process. Not given up:
// the same request process finishes the page, whole. Given up while the
// body still comes: the request never runs. Whichever process sends a page
// (the request process on the connection it is handed, or the supervisor
// for an exit, a crash or a busy answer), the web server gets libfcgi's
// records of it, byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apl_log.h"
#include "expected_waiting_room.h"
#include "plat_proccheck.h"
#include "test_fcgi.h"
#include "test_support.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_logtext.h"
#include "zel_message.h"

namespace {

namespace fcgi = zt::fcgi;
namespace logtext = zel::logtext;

using Records = std::vector<std::pair<std::string, std::string>>;  // component, message

constexpr uint16_t kRequestId = 1;
constexpr int kWaitMs = 10000;

// Blocks until fd is readable (or hung up); false after the scaled time-out.
bool readable(int fd, int timeoutMs = kWaitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, zt::scaled(timeoutMs)) == 1;
}

// zelEscort's port with a listener that reads each request and answers only
// when the test says so.
class StandInEscort {
 public:
  StandInEscort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(zel::kPortEscort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StandInEscort() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The next connection and its whole "CGI_REQ_" message: the request text,
  // or empty (connection -1) when none came in time.
  std::pair<int, std::string> takeRequest() {
    if (!readable(fd_)) return {-1, ""};
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return {-1, ""};
    std::string head = zt::readExactly(conn, zel::kHeaderSize, kWaitMs);
    zel::MessageHeader h;
    if (head.size() == zel::kHeaderSize) zel::parseHeader(head.data(), h);
    if (head.size() != zel::kHeaderSize || !zel::isCommand(h, zel::kCmdCgiRequest)) {
      ::close(conn);
      return {-1, ""};
    }
    lastKeep_ = zel::isKeep(h);
    return {conn, zt::readExactly(conn, static_cast<size_t>(zel::headerNumber(h.length)), kWaitMs)};
  }
  // The next message on a kept connection: its request text, or empty.
  std::string takeNext(int conn) {
    std::string head = zt::readExactly(conn, zel::kHeaderSize, kWaitMs);
    if (head.size() != zel::kHeaderSize) return "";
    zel::MessageHeader h;
    zel::parseHeader(head.data(), h);
    lastKeep_ = zel::isKeep(h);
    return zt::readExactly(conn, static_cast<size_t>(zel::headerNumber(h.length)), kWaitMs);
  }
  // The last request asked for a kept connection.
  bool lastAskedKeep() const { return lastKeep_; }
  // True when another connection waits to be accepted.
  bool connectionWaits() { return readable(fd_, 200); }

  static bool answer(int conn, const std::string& reply, bool keep = false) {
    std::string head(zel::kHeaderSize, '\0');
    zel::formatHeader(head.data(), zel::kCmdOk, static_cast<long>(reply.size()), 0,
                      keep ? zel::kReservedKeep : zel::kReservedField);
    return zt::sendBytes(conn, head + reply);
  }

  // True when the client's end closed (end of file, or reset) in time, having
  // sent nothing more.
  static bool clientEnded(int conn) {
    char c;
    return readable(conn) && ::recv(conn, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  bool lastKeep_ = false;
};

// A descriptor closed at destruction.
struct Conn {
  int fd = -1;
  Conn() = default;
  explicit Conn(int f) : fd(f) {}
  Conn(Conn&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Conn& operator=(Conn&& o) noexcept {
    close();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Conn() { close(); }
  void close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

// One request on its way: the web server's connection, and the call its
// request process holds in the stand-in escort.
struct Held {
  Conn web;
  Conn backEnd;
  pid_t requestProcess = -1;
};

pid_t parentOf(pid_t pid) {
  std::string stat = zt::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos ? -1 : std::atoi(stat.c_str() + close + 4);
}

bool exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// More than one STDOUT record's worth, so the page comes in pieces.
std::string longReply(char tag) {
  std::string reply;
  for (int i = 0; reply.size() < 100000; ++i) reply += tag + std::to_string(i) + ";";
  return reply;
}

std::string pageOf(const std::string& reply) { return "Content-type: text/plain\n\nreply=" + reply + "\n"; }

// Requests the program runs at a time, and requests a request process
// serves before it is replaced.
constexpr int kSlots = 2;
constexpr int kRequestsPerProcess = 10;

// A page as libfcgi sends it: STDOUT records of at most 8184 bytes (its 8 KiB
// buffer less the header), each padded to a multiple of 8, the empty STDOUT
// record, END_REQUEST with application status 0 and request complete.
std::string libfcgiRecords(const std::string& page, uint16_t requestId = kRequestId) {
  std::string bytes;
  for (size_t at = 0; at < page.size(); at += 8184) bytes += fcgi::record(fcgi::kStdout, requestId, page.substr(at, 8184));
  return bytes + fcgi::record(fcgi::kStdout, requestId, "") +
         fcgi::record(fcgi::kEndRequest, requestId, std::string(8, '\0'));
}

// The sockets bound to `path`, its listener among them: an accepted
// connection carries the listener's name (/proc/net/unix), in whichever
// process holds it.
size_t socketsNamed(const std::string& path) {
  size_t n = 0;
  const std::string table = zt::readFile("/proc/net/unix");
  for (size_t at = 0; (at = table.find(" " + path + "\n", at)) != std::string::npos; at += path.size()) ++n;
  return n;
}

class FcgiGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok());
    ASSERT_TRUE(escort_.ok());
    ASSERT_GE(web_.fd(), 0);
    std::filesystem::create_symlink(zt::buildDir() + "/helpers/gwTestBackEnd.so", cgi_ + "/gwTestBackEnd.so");
    std::filesystem::create_symlink(zt::buildDir() + "/helpers/gwTestApl.so", cgi_ + "/gwTestApl.so");
    ASSERT_TRUE(zt::writeFile(cgi_ + "/zelCgiConf.txt",
                              "hold,holdOnBackEnd,./gwTestBackEnd.so\n"
                              "large,largePage,./gwTestApl.so\n"
                              "exit,exitAfterPage,./gwTestApl.so\n"
                              "crash,crashHalfway,./gwTestApl.so\n"
                              "count,countCalls,./gwTestApl.so\n"));
    server_ = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
    ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
    // As lighttpd starts it: in its folder, the listening socket as standard input.
    gateway_ = std::make_unique<zt::Child>(
        zt::binDir() + "/zelCgiScript.fcgi", std::vector<std::string>{},
        std::map<std::string, std::string>{{"ZEL_FCGI_SLOTS", std::to_string(kSlots)},
                                           {"ZEL_FCGI_REQUESTS", std::to_string(kRequestsPerProcess)}},
        cgi_, stderr_, web_.fd());
  }

  // Ends the supervisor as lighttpd does (SIGTERM): it exits, and its
  // request process with it; a sanitizer report would be on its standard
  // error.
  void TearDown() override {
    if (!gateway_) return;
    gateway_->signal(SIGTERM);
    // libfcgi's handler interrupts the accept the supervisor waits in; a
    // signal that came just before the accept is seen at the next
    // connection: this one, closed at once.
    Conn(web_.connect()).close();
    EXPECT_EQ(gateway_->wait(zt::scaled(kWaitMs)), 0);
    EXPECT_EQ(zt::readFile(stderr_), "");
  }

  // The parameters of a request, as lighttpd sends them (the installation
  // root among them), with the form data in the query or the body.
  fcgi::Params params(const std::string& query, const std::string& method = "GET", size_t bodySize = 0) const {
    fcgi::Params p = {{"GATEWAY_INTERFACE", "CGI/1.1"},
                      {"REQUEST_METHOD", method},
                      {"QUERY_STRING", query},
                      {"SCRIPT_NAME", "/cgi-bin/zelCgiScript.cgi"},
                      {"ZEL_HOME", home_.root()}};
    if (method == "POST") {
      p.push_back({"CONTENT_TYPE", "application/x-www-form-urlencoded"});
      p.push_back({"CONTENT_LENGTH", std::to_string(bodySize)});
    }
    return p;
  }

  // Sends a request and waits until its call holds in the back end: the
  // stand-in's next call must be this request's (its tag).
  Held hold(const std::string& tag, const std::string& key = "hold") {
    Held held;
    held.web = Conn(web_.connect());
    EXPECT_GE(held.web.fd, 0);
    EXPECT_TRUE(zt::sendBytes(held.web.fd, fcgi::request(kRequestId, params("nextcgi=" + key + "&tag=" + tag))));
    auto [conn, text] = escort_.takeRequest();
    held.backEnd = Conn(conn);
    size_t comma = text.rfind(',');
    EXPECT_EQ(text.rfind("hold,", 0), 0u) << text;
    EXPECT_EQ(comma == std::string::npos ? "" : text.substr(comma + 1), tag) << text;
    if (text.rfind("hold,", 0) == 0) held.requestProcess = std::atoi(text.c_str() + 5);
    // The call is held by the supervisor's request process.
    EXPECT_EQ(parentOf(held.requestProcess), gateway_->pid());
    return held;
  }

  // What the web server reads on the request's connection up to its end;
  // then it closes the connection, as a web server does after the request
  // (the program waits for that before it takes the next one).
  static fcgi::Answer answerOf(Held& held) {
    fcgi::Answer a = fcgi::parse(zt::readToClose(held.web.fd, kWaitMs));
    held.web.close();
    EXPECT_TRUE(a.whole);
    EXPECT_TRUE(a.ended());
    for (const fcgi::Record& r : a.records) EXPECT_EQ(r.requestId, kRequestId);
    return a;
  }

  // Answers the held call; the page comes to the web server whole.
  void release(Held& held, const std::string& reply) {
    ASSERT_TRUE(StandInEscort::answer(held.backEnd.fd, reply));
    EXPECT_EQ(answerOf(held).stdoutBytes(), pageOf(reply));
  }

  Records records() {
    Records out;
    for (const zt::LogEntry& e : log_.take()) out.emplace_back(e.name, e.message);
    return out;
  }

  zt::TempHome home_;
  zt::AplLog log_{home_};
  StandInEscort escort_;
  std::string cgi_ = home_.path("cgibin");
  std::string stderr_ = home_.path("log/fcgi.stderr");
  fcgi::Listener web_{home_.path("run/fcgi.sock")};
  std::unique_ptr<zt::Child> server_;
  std::unique_ptr<zt::Child> gateway_;
};

enum class WebServer { kAborts, kCloses, kWaits, kSendsAnotherRecord };

struct LeaveCase {
  const char* name;
  WebServer does;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class FcgiGatewayLeave : public FcgiGateway, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(FcgiGatewayLeave, KillsTheRequestProcessOnlyWhenGivenUp) {
  const WebServer does = GetParam().does;
  const bool givenUp = does == WebServer::kAborts || does == WebServer::kCloses;
  Held first = hold("first");
  ASSERT_GT(first.requestProcess, 0);

  switch (does) {
    case WebServer::kAborts:
      ASSERT_TRUE(zt::sendBytes(first.web.fd, fcgi::record(fcgi::kAbortRequest, kRequestId, "")));
      break;
    case WebServer::kCloses:
      first.web.close();
      break;
    case WebServer::kWaits:
      release(first, longReply('a'));
      break;
    case WebServer::kSendsAnotherRecord:
      // A management record (GET_VALUES, request id 0) may come at any time:
      // not a departure.
      ASSERT_TRUE(zt::sendBytes(first.web.fd, fcgi::record(fcgi::kGetValues, 0, "")));
      release(first, longReply('a'));
      break;
  }

  if (givenUp) {
    // The request process is gone, and its back-end connection with it.
    EXPECT_TRUE(StandInEscort::clientEnded(first.backEnd.fd));
    EXPECT_TRUE(zt::waitUntil([&] { return !exists(first.requestProcess); }, kWaitMs)) << first.requestProcess;
  }
  if (does == WebServer::kAborts) {
    // The request is ended, with no page.
    EXPECT_EQ(answerOf(first).stdoutBytes(), "");
  }
  if (!givenUp) {
    EXPECT_TRUE(exists(first.requestProcess));
    EXPECT_EQ(parentOf(first.requestProcess), gateway_->pid());
  }

  // The next request on a new connection: a new request process after a
  // kill, the same one otherwise; its page comes whole either way.
  Held next = hold("next");
  if (givenUp) {
    EXPECT_NE(next.requestProcess, first.requestProcess);
  } else {
    EXPECT_EQ(next.requestProcess, first.requestProcess);
  }
  release(next, longReply('n'));

  const Records abandoned = {{"zelCgiScript", logtext::kRequestProcessAbandoned}};
  EXPECT_EQ(records(), givenUp ? abandoned : Records{});
}

const LeaveCase kLeaveCases[] = {
    {"AbortRecordWhileTheCallIsHeld", WebServer::kAborts},
    {"ConnectionClosedWhileTheCallIsHeld", WebServer::kCloses},
    {"WebServerWaitsForTheAnswer", WebServer::kWaits},
    {"ManagementRecordWhileTheCallIsHeld", WebServer::kSendsAnotherRecord},
};

INSTANTIATE_TEST_SUITE_P(Cases, FcgiGatewayLeave, ::testing::ValuesIn(kLeaveCases),
                         [](const ::testing::TestParamInfo<LeaveCase>& p) { return std::string(p.param.name); });

// A web server that gives the request up while it still sends the body:
// the request is not run (nothing reaches the back end), so no request
// process is killed and the next request is served by the same one.
struct CutCase {
  const char* name;
  bool aborts;  // else the connection is closed
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class FcgiGatewayBodyCut : public FcgiGateway, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FcgiGatewayBodyCut, RequestIsNotRun) {
  Held first = hold("first");
  release(first, "one");

  // Form data that would call the function as far as it came; no empty
  // STDIN record ends it.
  const std::string body = "nextcgi=hold&tag=cut&more=" + std::string(100, 'm');
  std::string cut = fcgi::request(kRequestId, params("", "POST", 2 * body.size()), body);
  cut.resize(cut.size() - fcgi::record(fcgi::kStdin, kRequestId, "").size());
  Conn web(web_.connect());
  ASSERT_TRUE(zt::sendBytes(web.fd, cut));
  if (GetParam().aborts) {
    ASSERT_TRUE(zt::sendBytes(web.fd, fcgi::record(fcgi::kAbortRequest, kRequestId, "")));
    fcgi::Answer a = fcgi::parse(zt::readToClose(web.fd, kWaitMs));
    EXPECT_TRUE(a.ended());
    EXPECT_EQ(a.stdoutBytes(), "");
  }
  web.close();

  Held next = hold("next");
  EXPECT_EQ(next.requestProcess, first.requestProcess);
  release(next, "two");
  EXPECT_EQ(records(), (Records{{"zelCgiScript", logtext::kRequestBodyCut}}));
}

const CutCase kCutCases[] = {
    {"AbortRecordAmongTheBody", true},
    {"ConnectionClosedInTheBody", false},
};

// Requests run side by side, each in a request process of its own, up to
// the slots; one more is answered busy at once (503, Retry-After and the
// waiting-room page), never queued behind the others.
TEST_F(FcgiGateway, RunsRequestsSideBySideAndAnswersBusyBeyondItsSlots) {
  std::vector<Held> held;
  for (int i = 0; i < kSlots; ++i) held.push_back(hold("side" + std::to_string(i)));
  EXPECT_NE(held[0].requestProcess, held[1].requestProcess);

  Conn web(web_.connect());
  ASSERT_TRUE(zt::sendBytes(web.fd, fcgi::request(kRequestId, params("nextcgi=hold&tag=over"))));
  fcgi::Answer busy = fcgi::parse(zt::readToClose(web.fd, kWaitMs));
  EXPECT_TRUE(busy.ended());
  EXPECT_EQ(busy.stdoutBytes(), "Status: 503 Service Unavailable\nRetry-After: " + std::to_string(kBusyRetryAfterS) +
                                    "\n" + expectedWaitingRoom());
  EXPECT_EQ(records(), (Records{{"zelCgiScript", logtext::kRequestSlotsFull}}));

  // Each page comes whole, the last one first; the slots serve again.
  release(held[1], longReply('b'));
  release(held[0], longReply('a'));
  Held next = hold("next");
  EXPECT_EQ(next.requestProcess, held[0].requestProcess);
  release(next, "n");
}

// A request process serves many requests: its procCmd asks for a kept
// connection and sends the next request on it while the escort grants it.
TEST_F(FcgiGateway, RequestProcessKeepsItsConnectionToTheEscort) {
  Held first = hold("k1");
  EXPECT_TRUE(escort_.lastAskedKeep());
  ASSERT_TRUE(StandInEscort::answer(first.backEnd.fd, "one", true));
  EXPECT_EQ(answerOf(first).stdoutBytes(), pageOf("one"));

  Conn web(web_.connect());
  ASSERT_TRUE(zt::sendBytes(web.fd, fcgi::request(kRequestId, params("nextcgi=hold&tag=k2"))));
  const std::string text = escort_.takeNext(first.backEnd.fd);
  EXPECT_EQ(text.substr(text.rfind(',') + 1), "k2") << "on the same connection";
  EXPECT_FALSE(escort_.connectionWaits());
  // Not granted this time: the request process closes the connection.
  ASSERT_TRUE(StandInEscort::answer(first.backEnd.fd, "two"));
  EXPECT_EQ(fcgi::parse(zt::readToClose(web.fd, kWaitMs)).stdoutBytes(), pageOf("two"));
  EXPECT_TRUE(StandInEscort::clientEnded(first.backEnd.fd));
}

// A request process keeps its server check and its function table from
// page to page: a zelServer started again is found again, and an edited
// table (a new key, the file's size unchanged or not) is read at the next
// page.
TEST_F(FcgiGateway, RequestProcessFollowsTheServerAndTheTable) {
  Held first = hold("t1");
  release(first, "one");

  server_->signal(SIGKILL);
  server_->wait(kWaitMs);
  server_ = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
  ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
  Held second = hold("t2");
  EXPECT_EQ(second.requestProcess, first.requestProcess);
  release(second, "two");

  // Same size as before: only the key differs.
  ASSERT_TRUE(zt::writeFile(cgi_ + "/zelCgiConf.txt", "keep,holdOnBackEnd,./gwTestBackEnd.so\n"));
  Held third = hold("t3", "keep");
  EXPECT_EQ(third.requestProcess, first.requestProcess);
  release(third, "three");
  ASSERT_TRUE(zt::writeFile(cgi_ + "/zelCgiConf.txt", "# edited\nhold,holdOnBackEnd,./gwTestBackEnd.so\n"));
  Held fourth = hold("t4");
  release(fourth, "four");
}

INSTANTIATE_TEST_SUITE_P(Cases, FcgiGatewayBodyCut, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// The same records whoever sends the page: the request process for a page
// (small, and larger than 64 KiB), the supervisor (libfcgi) for the output
// of an exit, the waiting room after a crash and the busy answer (above).
struct FramingCase {
  const char* name;
  const char* query;
  Records log;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class FcgiGatewayFraming : public FcgiGateway, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FcgiGatewayFraming, PageComesInLibfcgisRecords) {
  Conn web(web_.connect());
  ASSERT_TRUE(zt::sendBytes(web.fd, fcgi::request(kRequestId, params(GetParam().query))));
  const std::string bytes = zt::readToClose(web.fd, kWaitMs);
  const fcgi::Answer a = fcgi::parse(bytes);
  ASSERT_TRUE(a.ended()) << bytes.size();
  const std::string page = a.stdoutBytes();
  EXPECT_EQ(bytes, libfcgiRecords(page));
  const std::string query = GetParam().query;
  if (query == "nextcgi=large") {
    EXPECT_GT(page.size(), 65536u);
    EXPECT_EQ(page.rfind("Content-type: text/plain\n\n000 \n001 bbbbbbb\n", 0), 0u);
  } else if (query == "nextcgi=exit") {
    EXPECT_EQ(page, "Content-type: text/plain\n\nexit after the page, 1 items\n");
  } else if (query == "nextcgi=crash") {
    EXPECT_EQ(page, expectedWaitingRoom());
  } else {
    EXPECT_EQ(page, "Content-type: text/plain\n\ncall 1\n");
  }
  EXPECT_EQ(records(), GetParam().log);
}

const FramingCase kFramingCases[] = {
    {"Page", "nextcgi=count", {}},
    {"PageLargerThan64KiB", "nextcgi=large", {}},
    {"OutputOfAnExit", "nextcgi=exit", {{"zelCgiScript", zt::formatText(logtext::kRequestProcessEnded, 0)}}},
    {"CrashGetsTheWaitingRoom",
     "nextcgi=crash",
     {{"zelCgiScript", zt::formatText(logtext::kRequestProcessSignal, SIGABRT)}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FcgiGatewayFraming, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& p) { return std::string(p.param.name); });

// The records of one answer up to its END_REQUEST, read as lighttpd reads
// them, without waiting for the program's close.
std::string readToEndRecord(int fd) {
  std::string bytes;
  for (;;) {
    std::string head = zt::readExactly(fd, 8, kWaitMs);
    if (head.size() != 8) return bytes + head;
    const auto content = static_cast<size_t>(static_cast<uint8_t>(head[4]) << 8 | static_cast<uint8_t>(head[5]));
    bytes += head + zt::readExactly(fd, content + static_cast<uint8_t>(head[6]), kWaitMs);
    if (static_cast<uint8_t>(head[1]) == fcgi::kEndRequest) return bytes;
  }
}

// Requests in a row, each closed as soon as its end record is read, as
// lighttpd does: that close is no give-up (nothing logged, no request
// process killed), no request is answered busy, request processes are
// replaced after their requests (no call count beyond them; more requests
// than the slots can serve without), and neither process keeps a
// connection.
TEST_F(FcgiGateway, RequestsInARow) {
  auto ask = [&] {
    Conn web(web_.connect());
    EXPECT_TRUE(zt::sendBytes(web.fd, fcgi::request(kRequestId, params("nextcgi=count"))));
    const std::string bytes = readToEndRecord(web.fd);
    const std::string page = fcgi::parse(bytes).stdoutBytes();
    EXPECT_EQ(bytes, libfcgiRecords(page));
    const std::string start = "Content-type: text/plain\n\ncall ";
    EXPECT_EQ(page.rfind(start, 0), 0u) << page;
    const int call = std::atoi(page.c_str() + std::min(start.size(), page.size()));
    EXPECT_GE(call, 1) << page;
    EXPECT_LE(call, kRequestsPerProcess) << page;
  };
  for (int i = 0; i < (kSlots + 1) * kRequestsPerProcess; ++i) ask();
  // The listener alone; the last answer's close may still be on its way.
  const std::string listener = home_.path("run/fcgi.sock");
  EXPECT_TRUE(zt::waitUntil([&] { return socketsNamed(listener) == 1; }, kWaitMs)) << socketsNamed(listener);
  EXPECT_EQ(records(), Records{});
}

// A web server that asks to keep the connection (FCGI_KEEP_CONN; nginx's
// fastcgi_keep_conn) gets each answer whole and then the connection closed:
// the program takes requests from its listener only, and keeps no
// connection of a finished request.
TEST_F(FcgiGateway, KeptConnectionIsClosedAfterItsAnswer) {
  for (int i = 0; i < 2 * kRequestsPerProcess; ++i) {
    Conn web(web_.connect());
    ASSERT_TRUE(zt::sendBytes(web.fd, fcgi::request(kRequestId, params("nextcgi=count"), "", true)));
    const std::string bytes = zt::readToClose(web.fd, 3000);
    char c = 0;
    ASSERT_EQ(::recv(web.fd, &c, 1, MSG_DONTWAIT), 0) << "request " << i << ": the connection stays open";
    EXPECT_EQ(bytes, libfcgiRecords(fcgi::parse(bytes).stdoutBytes())) << i;
    EXPECT_EQ(fcgi::parse(bytes).stdoutBytes().rfind("Content-type: text/plain\n\ncall ", 0), 0u) << i;
  }
  const std::string listener = home_.path("run/fcgi.sock");
  EXPECT_TRUE(zt::waitUntil([&] { return socketsNamed(listener) == 1; }, kWaitMs)) << socketsNamed(listener);
  EXPECT_EQ(records(), Records{});
}

}  // namespace
