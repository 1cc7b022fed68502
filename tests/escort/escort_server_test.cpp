// zelEscort as a real process: start-up, the session commands, the stop.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "escort_fixture.h"
#include "plat_net.h"
#include "plat_shm.h"
#include "plat_sync.h"
#include "plat_sync_block.h"
#include "plat_time.h"
#include "zel_exit.h"
#include "zel_limits.h"
#include "zel_logtext_escort.h"
#include "zel_objects.h"
#include "zel_shm.h"
#include "zel_shmcom.h"

namespace et {
namespace {

const std::string kFreshStatus =
    "00000,00000,00000,00000,00000,00800,00000,00000,00180,00000,00000,00000,00000,00000\n";

namespace logtext = zel::logtext::escort;

std::string ngReply(int session) { return header("NG_ERR__", 0, session); }

// A log line up to its last value ("... session["), for lines whose
// session number varies.
std::string beforeLastValue(const std::string& line) { return line.substr(0, line.rfind('[') + 1); }

// How many waiters sleep on a named semaphore: a peek into its block,
// under the block's own lock.
int sleepersOn(const char* name) {
  plat::SharedMemory raw;
  if (!raw.open(name, sizeof(plat::SyncBlock))) return -1;
  auto* block = static_cast<plat::SyncBlock*>(raw.data());
  if (pthread_mutex_lock(&block->mutex) != 0) return -1;
  const int n = block->sleepers;
  pthread_mutex_unlock(&block->mutex);
  return n;
}

// A "D_RECORD" answer: the header, nine "%05d," numbers, the text.
struct Record {
  bool ok = false;
  std::vector<std::string> fields;
  std::vector<long> numbers;
  std::string text;
};

Record parseRecord(const std::string& reply) {
  Record r;
  if (reply.size() < 32 || reply.compare(0, 8, "OK______") != 0) return r;
  if (std::stoul(reply.substr(8, 8)) != reply.size() - 32) return r;
  size_t pos = 32;
  for (int i = 0; i < 9; ++i) {
    size_t comma = reply.find(',', pos);
    if (comma == std::string::npos) return r;
    r.fields.push_back(reply.substr(pos, comma - pos));
    r.numbers.push_back(std::stol(r.fields.back()));
    pos = comma + 1;
  }
  r.text = reply.substr(pos);
  r.ok = true;
  return r;
}

// ---------------------------------------------------------------- start-up

TEST_F(EscortTest, WrongCommandLineEndsSilently) {
  const std::vector<std::vector<std::string>> cases = {{}, {"escort"}, {"ESCORT", "ESCORT"}, {"ESCORTX"}};
  for (const auto& args : cases) {
    auto child = runEscort(args);
    EXPECT_EQ(child->wait(5000), zel::kExitStartFailed) << ::testing::PrintToString(args);
    EXPECT_FALSE(zt::fileExists(logPath())) << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(zt::portFree(zel::kPortEscort));
}

// Only our own processes are visible in a PID namespace of its own, so no
// zelServer of another test can pass the check there.
TEST_F(EscortTest, WithoutServerProcessEndsSilently) {
  standin_.reset();
  zt::Child probe("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "/bin/true"});
  if (probe.wait(5000) != 0) GTEST_SKIP() << "no PID namespace here";
  zt::Child child("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", zt::binDir() + "/zelEscort", "ESCORT"});
  EXPECT_EQ(child.wait(5000), zel::kExitStartFailed);
  EXPECT_FALSE(zt::fileExists(logPath()));
  EXPECT_TRUE(zt::portFree(zel::kPortEscort));
  plat::NamedSemaphore sem;
  EXPECT_FALSE(sem.open(zel::kShmSemName));
}

// No usable installation root: unset, empty, or longer than 127 characters.
TEST_F(EscortTest, WithoutHomeEndsSilently) {
  for (const std::string& value : {zt::kUnsetEnv, std::string(), home_->root() + "/" + std::string(127, 'x')}) {
    zt::Child child(zt::binDir() + "/zelEscort", {"ESCORT"}, {{"ZEL_HOME", value}});
    EXPECT_EQ(child.wait(5000), zel::kExitStartFailed) << value.size();
    EXPECT_TRUE(zt::portFree(zel::kPortEscort)) << value.size();
  }
  EXPECT_FALSE(zt::fileExists(logPath()));
}

TEST_F(EscortTest, StartsDispatcherWithoutArgumentsOrDescriptors) {
  installStandinDispatcher();
  startEscort();
  std::string started = home_->path("run/execjob.started");
  ASSERT_TRUE(zt::waitUntil([&] { return zt::fileExists(started) && !zt::readFile(started).empty(); }, 5000));
  EXPECT_EQ(zt::readFile(started), "args=0 fds=0,1,2\n");
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "main");
  EXPECT_EQ(lines[0].message, "####### START #######");
  EXPECT_TRUE(zt::looksLikeTimeStamp(lines[0].stamp));
}

// The build's zelExecJob is not in this svrbin: its failed start is logged
// and the server serves.
TEST_F(EscortTest, MissingDispatcherIsLoggedAndServerServes) {
  startEscort();
  EXPECT_EQ(exchange(message("D_STATUS", "")), header("OK______", 84) + kFreshStatus);
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message, zt::formatText(logtext::kDispatcherStartNG, ENOENT, "svrbin/zelExecJob"));
}

TEST_F(EscortTest, ServesWithoutItsLogFile) {
  std::filesystem::remove_all(home_->path("log"));
  zt::writeFile(home_->path("log"), "a file where the folder belongs");
  startEscort();
  EXPECT_EQ(exchange(message("D_STATUS", "")), header("OK______", 84) + kFreshStatus);
}

// ---------------------------------------------------------------- commands

TEST_F(EscortTest, StatusOfFreshServer) {
  startEscort();
  std::string reply = exchange(message("D_STATUS", "ignored bytes"));
  EXPECT_EQ(reply, header("OK______", 84) + kFreshStatus);
  EXPECT_EQ(reply.substr(0, 32), "OK______000000840000000000000000");
}

TEST_F(EscortTest, RequestAnsweredByWorker) {
  startEscort();
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "procUserLogon,user01,pw")); });
  TestWorker::Request taken;
  ASSERT_TRUE(worker_.answer("00006OK0abc", &taken));
  client.join();
  EXPECT_EQ(taken.text, "procUserLogon,user01,pw");
  EXPECT_EQ(taken.session, 0);
  EXPECT_EQ(reply,
            "OK______000000110000000000000000"
            "00006OK0abc");
  // One request added, one reply fetched, nothing waiting.
  auto st = readStatus();
  ASSERT_EQ(st.size(), 14u);
  EXPECT_EQ(st[zel::kStatTotalRequests], 1);
  EXPECT_EQ(st[zel::kStatTotalReplies], 1);
  EXPECT_EQ(st[zel::kStatWaitingReplies], 0);
  EXPECT_EQ(logLines().size(), 2u);  // only the start line and the missing dispatcher's
}

TEST_F(EscortTest, ConcurrentRequestsGetTheirOwnReplies) {
  startEscort();
  constexpr int kClients = 5;
  std::vector<std::string> replies(kClients);
  // Bounds for the slowest peer check: under Wine each reads the TCP owner
  // table, which scans every process's descriptors, and five at once take
  // seconds on a loaded machine.
  const int bound = zt::scaled(20000);
  zt::ThreadGroup clients;
  for (int i = 0; i < kClients; ++i) {
    clients.start([&, i] { replies[i] = exchange(message("CGI_REQ_", "proc," + std::to_string(i)), bound); });
  }
  for (int i = 0; i < kClients; ++i) {
    TestWorker::Request r;
    ASSERT_TRUE(worker_.take(r, 20000)) << i;  // scaled by the wait
    ASSERT_TRUE(worker_.reply(r, "echo " + r.text));
  }
  clients.join();
  for (int i = 0; i < kClients; ++i) {
    std::string expected = "echo proc," + std::to_string(i);
    ASSERT_GE(replies[i].size(), 32u);
    EXPECT_EQ(replies[i].substr(32), expected);
    EXPECT_EQ(replies[i].substr(0, 16), "OK______" + std::string("000000") + std::to_string(expected.size()));
  }
}

// Clients on the local socket that wait for a worker while others are
// served: each gets its own reply, none is taken for gone.
TEST_F(EscortTest, WaitingLocalClientsGetTheirOwnReplies) {
  startEscort();
  constexpr int kClients = 8;
  std::vector<std::string> replies(kClients);
  zt::ThreadGroup clients;
  for (int i = 0; i < kClients; ++i) {
    clients.start([&, i] {
      replies[i] = exchange(message("CGI_REQ_", "proc," + std::to_string(i)), zt::scaled(20000), true);
    });
  }
  for (int i = 0; i < kClients; ++i) {
    TestWorker::Request r;
    ASSERT_TRUE(worker_.take(r)) << i;
    plat::sleepMs(50);  // the others wait meanwhile
    ASSERT_TRUE(worker_.reply(r, "echo " + r.text));
  }
  clients.join();
  for (int i = 0; i < kClients; ++i) {
    ASSERT_GE(replies[i].size(), 32u) << i << " " << replies[i];
    EXPECT_EQ(replies[i].substr(32), "echo proc," + std::to_string(i));
  }
  EXPECT_EQ(logLines().size(), 2u);  // only the start line and the missing dispatcher's
}

TEST_F(EscortTest, ReplyWithZeroByteSendsDefinedBytes) {
  startEscort();
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "p,x")); });
  ASSERT_TRUE(worker_.answer(std::string("00004OK\0ab", 10)));
  client.join();
  // The text up to its zero byte, then zero bytes up to dataLength.
  EXPECT_EQ(reply, header("OK______", 10) + std::string("00004OK\0\0\0", 10));
  EXPECT_TRUE(logHas(zt::formatText(logtext::kReplyLengthNG, 0, 10, 7)));
}

TEST_F(EscortTest, EmptyRequestIsQueued) {
  startEscort();
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "")); });
  TestWorker::Request taken;
  ASSERT_TRUE(worker_.answer("00002NG", &taken));
  client.join();
  EXPECT_EQ(taken.text, "");
  EXPECT_EQ(reply, header("OK______", 7) + "00002NG");
}

TEST_F(EscortTest, UnknownCommandsAreRefused) {
  startEscort();
  for (const std::string cmd : {"finish__", "CGI_REQ", "XXXXXXXX", "D_STATUs"}) {
    EXPECT_TRUE(isError(exchange(message(cmd, "")))) << cmd;
    EXPECT_TRUE(logHas(zt::formatText(logtext::kInvalidCommand, header(cmd, 0).substr(0, 8).c_str()))) << cmd;
  }
}

TEST_F(EscortTest, PayloadLengthLimits) {
  startEscort();
  const std::string longest(zel::kQueueTextMax, 'r');
  // Refused before anything is read: one byte over the longest queued text,
  // and the largest length a header can announce.
  for (const std::string cmd : {"CGI_REQ_", "D_STATUS", "D_RECORD"}) {
    EXPECT_TRUE(isError(exchange(header(cmd, static_cast<long>(zel::kQueueTextMax) + 1) + longest + "r"))) << cmd;
    EXPECT_TRUE(isError(exchange(header(cmd, 99999999)))) << cmd;
  }
  EXPECT_TRUE(logHasPrefix(beforeLastValue(zt::formatText(logtext::kLengthNG, 10177L, 0))));
  EXPECT_TRUE(logHasPrefix(beforeLastValue(zt::formatText(logtext::kLengthNG, 99999999L, 0))));
  EXPECT_EQ(readStatus().at(zel::kStatTotalRequests), 0);

  // The longest text is queued whole and its slot reads back whole.
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", longest)); });
  TestWorker::Request taken;
  ASSERT_TRUE(worker_.take(taken));
  EXPECT_TRUE(taken.text == longest);
  // Taken: the worker has the text, the slot shows none.
  std::string record = exchange(message("D_RECORD", std::to_string(taken.slot)));
  ASSERT_GT(record.size(), 32u + 54u);
  EXPECT_EQ(parseRecord(record).text, "");
  EXPECT_EQ(record.substr(0, 8), "OK______");
  EXPECT_EQ(std::stol(record.substr(8, 8)), static_cast<long>(record.size() - 32));
  std::string longestReply(zel::kQueueTextMax, 'a');
  ASSERT_TRUE(worker_.reply(taken, longestReply));
  client.join();
  // Earlier sessions may still be draining, so the session number varies.
  ASSERT_EQ(reply.size(), 32 + zel::kQueueTextMax);
  EXPECT_EQ(reply.substr(0, 24), header("OK______", static_cast<long>(zel::kQueueTextMax)).substr(0, 24));
  EXPECT_TRUE(reply.compare(32, std::string::npos, longestReply) == 0);
}

TEST_F(EscortTest, RecordOfSlots) {
  startEscort();
  // A never-used slot: nine zero fields and no text.
  EXPECT_EQ(exchange(message("D_RECORD", "5")),
            header("OK______", 54) + "00000,00000,00000,00000,00000,00000,00000,00000,00000,");
  for (const std::string bad : {"398", "999", "99999999999999999999"}) {
    EXPECT_TRUE(isError(exchange(message("D_RECORD", bad)))) << bad;
  }
  EXPECT_TRUE(logHasPrefix(beforeLastValue(zt::formatText(logtext::kRecordReadNG, 0))));

  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "procA,1")); });
  ASSERT_TRUE(worker_.answer("00006OK0abc"));
  client.join();
  // Slot 0: the answered request; slot 1: the fetched reply.
  for (const std::string payload : {"0", "", "abc", "0000"}) {
    Record r = parseRecord(exchange(message("D_RECORD", payload)));
    ASSERT_TRUE(r.ok) << payload;
    EXPECT_GT(r.numbers[0], 1600000000L) << payload;  // requestTime
    EXPECT_EQ(r.fields[0].size(), 10u);
    EXPECT_EQ(std::vector<std::string>(r.fields.begin() + 1, r.fields.end()),
              (std::vector<std::string>{"00000", "00000", "00000", "00007", "00000", "00000", "00000", "00007"}))
        << payload;
    EXPECT_EQ(r.text, "") << "a free slot shows no text";
  }
  Record reply1 = parseRecord(exchange(message("D_RECORD", "1")));
  ASSERT_TRUE(reply1.ok);
  EXPECT_GT(reply1.numbers[1], 1600000000L);  // replyTime
  EXPECT_EQ(std::vector<std::string>(reply1.fields.begin() + 2, reply1.fields.end()),
            (std::vector<std::string>{"00000", "00001", "00011", "00000", "00000", "00000", "00011"}));
  EXPECT_EQ(reply1.text, "") << "a fetched reply shows no text";
}

// A reply that an earlier request of a session number left in the queue
// (and a stale signal of its event) never reaches a later client.
TEST_F(EscortTest, StaleReplyIsNeverHandedOut) {
  startEscort();
  // An earlier request of session 0 whose reply was never fetched.
  {
    plat::NamedSemaphore lock;
    ASSERT_TRUE(lock.open(zel::kShmSemName));
    ASSERT_EQ(lock.wait(5000), plat::WaitResult::kSignaled);
    int32_t waiting = 0;
    ASSERT_EQ(zelShmRecordAdd("old,1", 5, zel::kAddRequest, 0, 0, &waiting), 0);
    (void)lock.release();
  }
  TestWorker::Request old;
  ASSERT_TRUE(worker_.take(old));
  ASSERT_TRUE(worker_.reply(old, "00005OK0old", true));  // reply and event stay behind

  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "new,2")); });
  TestWorker::Request taken;
  ASSERT_TRUE(worker_.take(taken));
  EXPECT_EQ(taken.text, "new,2");
  EXPECT_EQ(taken.session, 0);
  // The session must still be waiting: the stale reply was removed before
  // the request was queued (its line is written by then), so nothing woke it.
  ASSERT_TRUE(waitForLog(zt::formatText(logtext::kStaleReplyRemoved, 0, 1)));
  auto st = readStatus();
  EXPECT_EQ(st[zel::kStatWaitingReplies], 0);
  EXPECT_EQ(st[zel::kStatRunningRequests], 1);
  ASSERT_TRUE(worker_.reply(taken, "00005OK0new"));
  client.join();
  EXPECT_EQ(reply, header("OK______", 11) + "00005OK0new");
  EXPECT_TRUE(logHas(zt::formatText(logtext::kStaleReplyRemoved, 0, 1)));
}

// ---------------------------------------------------------------- failures

// The queue is touched only under zelShmSem: while another process holds
// it, a request waits; a holder that never lets go costs the client a
// "NG_ERR__" after a bounded wait, and nothing is queued.
TEST_F(EscortTest, RequestWaitsForQueueLock) {
  escortEnv_["ZEL_LOCK_WAIT_MS"] = "2000";
  startEscort();
  plat::NamedSemaphore lock;
  ASSERT_TRUE(lock.open(zel::kShmSemName));
  ASSERT_EQ(lock.wait(5000), plat::WaitResult::kSignaled);
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "p,locked"), 60000); });
  // Its session sleeps on the lock.
  ASSERT_TRUE(zt::waitUntil([] { return sleepersOn(zel::kShmSemName) > 0; }, 5000));
  EXPECT_EQ(readStatus().at(zel::kStatTotalRequests), 0);
  client.join();  // about 2 s
  EXPECT_TRUE(isError(reply)) << reply;
  EXPECT_TRUE(logHas(zt::formatText(logtext::kAddLockNG, ETIMEDOUT)));
  EXPECT_EQ(readStatus().at(zel::kStatTotalRequests), 0);

  // Once the lock is free again, requests flow.
  (void)lock.release();
  zt::ThreadGroup next;
  next.start([&] { reply = exchange(message("CGI_REQ_", "p,free")); });
  TestWorker::Request taken;
  ASSERT_TRUE(worker_.answer("00004OK0x", &taken));
  next.join();
  EXPECT_EQ(taken.text, "p,free");
  EXPECT_EQ(reply.substr(32), "00004OK0x");
}

// A client that sends part of a header and then nothing holds no session
// while it is read: another is served on session 0 meanwhile. At the read
// deadline it is cut off with "NG_ERR__" on a session it then frees again.
TEST_F(EscortTest, SilentClientIsCutOffAtTheDeadlineWithoutHoldingASession) {
  startEscort();
  int fd = zt::connectPort(zel::kPortEscort);
  ASSERT_GE(fd, 0);
  zt::sendBytes(fd, "D_STA");  // part of a header, then nothing
  std::string other = exchange(message("D_STATUS", ""));
  EXPECT_EQ(other.substr(24, 8), "00000000");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(zt::readToClose(fd, 20000), ngReply(0));
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(zt::scaled(zel::kReadDeadlineMsDefault + 2000)));
  zt::closeSocket(fd);
  EXPECT_TRUE(logHas(zt::formatText(logtext::kHeaderReceiveNG, 0)));
  EXPECT_TRUE(zt::waitUntil([] { return exchange(message("D_STATUS", "")).substr(24, 8) == "00000000"; }, 2000));
}

// Clients that announce a payload of an unknown command, or one beyond the
// limit, and then fall silent are answered at once and hold no session:
// with 150 of them connected, a status request is still served on session 0.
TEST_F(EscortTest, SilentAnnouncersOfUnknownOrOverlongMessagesHoldNoSession) {
  startEscort();
  std::vector<int> silent;
  for (int i = 0; i < 150; ++i) {
    int fd = zt::connectPort(zel::kPortEscort);
    ASSERT_GE(fd, 0);
    zt::sendBytes(fd, i % 2 == 0 ? header("XXXXXXXX", 10000) : header("D_STATUS", 99999999));
    silent.push_back(fd);
  }
  for (int fd : silent) EXPECT_TRUE(isError(zt::readExactly(fd, zel::kHeaderSize, 5000)));
  const auto started = std::chrono::steady_clock::now();
  std::string other = exchange(message("D_STATUS", ""));
  EXPECT_EQ(other.substr(24, 8), "00000000") << "served on session 0";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(zt::scaled(1000)));
  // They leave as clients do: the sending side shut, the escort's close
  // awaited. None is then in flux when the case ends: under Wine the
  // sockets a killed escort was still closing can outlive it, its listener
  // with them, and the next case's escort could not bind the port.
  for (int fd : silent) zt::shutdownSending(fd);
  for (int fd : silent) {
    EXPECT_EQ(zt::readToClose(fd, 5000), "");
    char c;
    EXPECT_EQ(plat::peekAvailable(fd, &c, 1), 0) << "the escort keeps a connection its client left";
    zt::closeSocket(fd);
  }
}

TEST_F(EscortTest, ShortPayloadEndsTheSession) {
  startEscort();
  struct Case {
    std::string command;
    std::string line;
  };
  for (const Case& c : {Case{"D_STATUS", beforeLastValue(zt::formatText(logtext::kStatusReceiveNG, 0))},
                        Case{"D_RECORD", beforeLastValue(zt::formatText(logtext::kRecordReceiveNG, 0))},
                        Case{"CGI_REQ_", beforeLastValue(zt::formatText(logtext::kRequestReceiveNG, 0))}}) {
    int fd = zt::connectPort(zel::kPortEscort);
    ASSERT_GE(fd, 0);
    zt::sendBytes(fd, header(c.command, 10) + "abc");
    zt::shutdownSending(fd);  // the peer closes: the rest never comes
    EXPECT_TRUE(isError(zt::readToClose(fd, 5000))) << c.command;
    zt::closeSocket(fd);
    EXPECT_TRUE(zt::waitUntil([&] { return logHasPrefix(c.line); }, 5000)) << c.command;
  }
  EXPECT_EQ(readStatus().at(zel::kStatTotalRequests), 0);
}

// ---------------------------------------------------------------- stop

TEST_F(EscortTest, FinishQueuesStopOrderAndEnds) {
  startEscort();
  plat::NamedSemaphore jobSem;
  ASSERT_TRUE(jobSem.open(zel::kJobSemName));
  EXPECT_EQ(exchange(message("FINISH__", ""), 5000), "");  // no reply, just the close
  // The dispatcher's count and the stop order are there.
  EXPECT_EQ(jobSem.wait(zt::scaled(5000)), plat::WaitResult::kSignaled);
  EXPECT_EQ(readStatus().at(zel::kStatStopRequests), 1);
  // A worker takes it; the server then ends at once.
  TestWorker::Request none;
  EXPECT_EQ(worker_.takeOnce(none), zel::kGetStopOrder);
  EXPECT_EQ(escort_->wait(2000), 0);
  EXPECT_TRUE(logHas("####### STOP  #######"));
  EXPECT_EQ(logLines().back().name, "ClientIF");
  // The names are gone with the server.
  plat::NamedSemaphore shmSem;
  EXPECT_FALSE(shmSem.open(zel::kShmSemName));
  EXPECT_TRUE(readStatus().empty());
  EXPECT_TRUE(zt::portFree(zel::kPortEscort));
}

TEST_F(EscortTest, FinishWithoutDispatcherEndsAfterBoundedWait) {
  startEscort();
  std::string waiting;
  zt::ThreadGroup pending;
  pending.start([&] { waiting = exchange(message("CGI_REQ_", "never,answered"), 15000); });
  ASSERT_TRUE(
      zt::waitUntil([] { return readStatus().size() == 14 && readStatus()[zel::kStatWaitingRequests] == 1; }, 5000));
  EXPECT_EQ(exchange(message("FINISH__", ""), 5000), "");
  EXPECT_EQ(escort_->wait(10000), 0);
  pending.join();
  EXPECT_EQ(waiting, "");  // cut off by the end of the server
}

TEST_F(EscortTest, SecondServerLeavesFirstIntact) {
  installStandinDispatcher();
  startEscort();
  std::string started = home_->path("run/execjob.started");
  ASSERT_TRUE(zt::waitUntil([&] { return !zt::readFile(started).empty(); }, 5000));
  // A request in flight in the first server.
  std::string reply;
  zt::ThreadGroup client;
  client.start([&] { reply = exchange(message("CGI_REQ_", "p,1")); });
  ASSERT_TRUE(
      zt::waitUntil([] { return readStatus().size() == 14 && readStatus()[zel::kStatWaitingRequests] == 1; }, 5000));

  auto second = runEscort({"ESCORT"});
  EXPECT_EQ(second->wait(5000), zel::kExitStartFailed);
  EXPECT_TRUE(logHas(zt::formatText(logtext::kBindNG, EADDRINUSE)));
  // Its queue, its objects and its dispatcher are untouched.
  EXPECT_EQ(zt::splitLines(zt::readFile(started)).size(), 1u);
  auto st = readStatus();
  ASSERT_EQ(st.size(), 14u);
  EXPECT_EQ(st[zel::kStatWaitingRequests], 1);
  EXPECT_EQ(st[zel::kStatTotalRequests], 1);
  ASSERT_TRUE(worker_.answer("00006OK0abc"));
  client.join();
  EXPECT_EQ(reply, header("OK______", 11) + "00006OK0abc");
  EXPECT_TRUE(escort_->running());
}

// With every session job requests may hold waiting for a reply, the next
// job request waits in the reception and is served on the first of them that
// becomes free; a status is served meanwhile on an entry kept for it.
TEST_F(EscortTest, AllSessionsBusy) {
  startEscort();
  constexpr int kJobs = zel::kJobSessionMax;
  zt::ThreadGroup clients;
  std::vector<std::string> replies(kJobs + 1);
  for (int i = 0; i < kJobs; ++i) {
    clients.start([&, i] { replies[i] = exchange(message("CGI_REQ_", "p," + std::to_string(i)), 30000); });
  }
  ASSERT_TRUE(zt::waitUntil(
      [] { return readStatus().size() == 14 && readStatus()[zel::kStatWaitingRequests] == kJobs; }, 10000));
  clients.start([&] { replies[kJobs] = exchange(message("CGI_REQ_", "p,last"), 30000); });
  ASSERT_TRUE(waitForLog(logtext::kSessionsFull, 5000));
  EXPECT_EQ(exchange(header("D_STATUS", 0)).substr(0, 8), "OK______") << "a status past the waiting request";
  // Free session 7; the last client is then served on it.
  TestWorker::Request r;
  std::vector<TestWorker::Request> taken;
  while (worker_.takeOnce(r) == 0) taken.push_back(r);
  ASSERT_EQ(taken.size(), static_cast<size_t>(kJobs));
  ASSERT_TRUE(worker_.reply(taken[7], "done"));
  TestWorker::Request last;
  ASSERT_TRUE(worker_.take(last, 10000));
  EXPECT_EQ(last.text, "p,last");
  EXPECT_EQ(last.session, taken[7].session);
  ASSERT_TRUE(worker_.reply(last, "last done"));
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i != 7) {
      ASSERT_TRUE(worker_.reply(taken[i], "done"));
    }
  }
  clients.join();
  EXPECT_EQ(replies[kJobs].substr(32), "last done");
  char number[9];
  std::snprintf(number, sizeof number, "%08d", last.session);
  EXPECT_EQ(replies[kJobs].substr(24, 8), number);
}

}  // namespace
}  // namespace et
