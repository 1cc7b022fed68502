#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forked_child.h"
#include "plat_names.h"
#include "plat_sync.h"
#include "queue_fixture.h"
#include "zel_objects.h"
#include "zel_shmcom.h"

namespace zt {
namespace {

Status readStatus(int32_t* rc) {
  Status s;
  s.fill(-9);
  *rc = zelShmReadStatus(s.data());
  return s;
}

bool namePresent(const char* name) {
  std::string path = "/dev/shm" + plat::scopedName(name);
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(ShmAreas, EveryCallFailsWithoutAreas) {
  TempHome home;
  int32_t rc = 0;
  readStatus(&rc);
  EXPECT_EQ(rc, -1);
  int32_t w = -9;
  EXPECT_EQ(zelShmRecordAdd("x", 1, 1, 0, 0, &w), -1);
  EXPECT_EQ(w, -9);
  int32_t slot[8], length, session, index, waiting;
  std::vector<char> buf(zel::kQueueTextBufSize);
  char* text = buf.data();
  EXPECT_EQ(zelShmRecordGet(0, 1, slot, &length, &text, &session, &index, &waiting), -1);
  EXPECT_EQ(zelShmMultiControl(1, 1), -1);
}

// A second creator while the first lives fails and clears nothing.
TEST_F(QueueTest, SecondCreateLeavesTheLiveQueue) {
  ASSERT_EQ(addRequest("live", 1), 0);
  const Status before = status();
  EXPECT_EQ(zelCreateShmSpace(), -1);
  EXPECT_EQ(status(), before);
  ForkedChild other([](ForkedChild&) { return zelCreateShmSpace() == -1 ? 0 : 1; });
  EXPECT_EQ(other.wait(5000), 0);
  EXPECT_EQ(status(), before);
  EXPECT_EQ(take().text, "live");
}

TEST(ShmAreas, LeftoversOfADeadServerAreReplaced) {
  TempHome home;
  ForkedChild server([](ForkedChild& self) {
    int32_t w;
    if (zelCreateShmSpace() != 0 || zelShmRecordAdd("old", 3, 1, 0, 1, &w) != 0) return 1;
    self.ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(server.waitReady(5000));
  int32_t rc = 0;
  EXPECT_EQ(readStatus(&rc)[zel::kStatWaitingRequests], 1);
  EXPECT_EQ(zelCreateShmSpace(), -1) << "its server is alive";
  server.kill();
  readStatus(&rc);
  EXPECT_EQ(rc, -1) << "areas of a dead server read as missing";
  ASSERT_EQ(zelCreateShmSpace(), 0);
  const Status fresh = {0, 0, 0, 0, 0, 800, 0, 0, 180, 0, 0, 0, 0, 0};
  EXPECT_EQ(readStatus(&rc), fresh);
}

TEST(ShmAreas, NamesGoWhenTheServerEnds) {
  TempHome home;
  ForkedChild server([](ForkedChild&) {
    if (zelCreateShmSpace() != 0) return 1;
    if (!namePresent(zel::kShmControlName) || !namePresent(zel::kShmDataName)) return 2;
    std::exit(0);  // a normal end runs the library's clean-up
  });
  ASSERT_EQ(server.wait(10000), 0);
  EXPECT_FALSE(namePresent(zel::kShmControlName));
  EXPECT_FALSE(namePresent(zel::kShmDataName));
}

// A client keeps its mapping between calls; when the server that owns the
// areas ends and a new one creates them again, the kept mapping is stale and
// is never used: calls see the new areas, or fail while there are none.
TEST(ShmAreas, ClientFollowsARestartedServer) {
  TempHome home;
  const Status fresh = {0, 0, 0, 0, 0, 800, 0, 0, 180, 0, 0, 0, 0, 0};
  for (bool cleanEnd : {true, false}) {
    SCOPED_TRACE(cleanEnd ? "server ended" : "server killed");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    ForkedChild first([&go](ForkedChild& self) {
      int32_t w;
      if (zelCreateShmSpace() != 0 || zelShmRecordAdd("old", 3, 1, 0, 1, &w) != 0) return 1;
      self.ready();
      char c;
      if (::read(go[0], &c, 1) != 1) ::pause();
      std::exit(0);  // a normal end: the library removes the names
    });
    ASSERT_TRUE(first.waitReady(5000));
    int32_t rc = 0;
    ASSERT_EQ(readStatus(&rc)[zel::kStatWaitingRequests], 1) << "the client maps the first areas";
    if (cleanEnd) {
      ASSERT_EQ(::write(go[1], "x", 1), 1);
      EXPECT_EQ(first.wait(10000), 0);
    } else {
      first.kill();
    }
    ::close(go[0]);
    ::close(go[1]);
    readStatus(&rc);
    EXPECT_EQ(rc, -1) << "the first server's areas are gone";
    int32_t w = -9;
    EXPECT_EQ(zelShmRecordAdd("x", 1, 1, 0, 0, &w), -1);

    ForkedChild second([](ForkedChild& self) {
      if (zelCreateShmSpace() != 0) return 1;
      self.ready();
      ::pause();
      return 0;
    });
    ASSERT_TRUE(second.waitReady(5000));
    EXPECT_EQ(readStatus(&rc), fresh) << "the new areas, not the kept ones";
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(zelShmRecordAdd("new", 3, 1, 0, 2, &w), 0);
    EXPECT_EQ(w, 1);
    std::vector<char> buf(zel::kQueueTextBufSize);
    char* text = buf.data();
    int32_t slot[8], length, session, index, waiting;
    ASSERT_EQ(zelShmRecordGet(0, 1, slot, &length, &text, &session, &index, &waiting), 0);
    EXPECT_STREQ(buf.data(), "new");
    EXPECT_EQ(session, 2);
    second.kill();
  }
}

// A server that restarts while the client's mapping is in hand: the old
// server's record can never reach the client once the new server runs.
TEST(ShmAreas, ReplacedAreasAreNeverUsed) {
  TempHome home;
  ForkedChild first([](ForkedChild& self) {
    int32_t w;
    if (zelCreateShmSpace() != 0 || zelShmRecordAdd("old", 3, 1, 0, 1, &w) != 0) return 1;
    self.ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(first.waitReady(5000));
  int32_t rc = 0;
  ASSERT_EQ(readStatus(&rc)[zel::kStatWaitingRequests], 1);
  first.kill();
  // The new server replaces the leftovers before the client calls again.
  ForkedChild second([](ForkedChild& self) {
    if (zelCreateShmSpace() != 0) return 1;
    self.ready();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(second.waitReady(5000));
  std::vector<char> buf(zel::kQueueTextBufSize);
  char* text = buf.data();
  int32_t slot[8], length, session, index, waiting;
  EXPECT_EQ(zelShmRecordGet(0, 1, slot, &length, &text, &session, &index, &waiting), 2)
      << "nothing waits in the new queue";
  EXPECT_EQ(readStatus(&rc)[zel::kStatTotalRequests], 0);
}

// The request path across processes, as the server and a worker use it:
// zelShmSem around each queue operation, zelJobSem to wake the worker, the
// session event to wake the server session.
TEST_F(QueueTest, ServerAndWorkerProcesses) {
  plat::NamedSemaphore jobSem, shmSem;
  plat::NamedEvent sessionEvent;
  ASSERT_TRUE(jobSem.create(zel::kJobSemName, zel::kJobSemInitial, zel::kJobSemMax));
  ASSERT_TRUE(shmSem.create(zel::kShmSemName, zel::kShmSemInitial, zel::kShmSemMax));
  ASSERT_TRUE(sessionEvent.create("SES00005"));

  ForkedChild worker([](ForkedChild&) {
    plat::NamedSemaphore job, lock;
    plat::NamedEvent ses;
    if (!job.open(zel::kJobSemName) || !lock.open(zel::kShmSemName) || !ses.open("SES00005")) {
      return 1;
    }
    if (job.wait(scaled(10000)) != plat::WaitResult::kSignaled) return 2;
    std::vector<char> buf(zel::kQueueTextBufSize);
    char* text = buf.data();
    int32_t slot[8], length, session, index, waiting;
    if (lock.wait(scaled(5000)) != plat::WaitResult::kSignaled) return 3;
    int32_t rc = zelShmRecordGet(0, zel::kGetTake, slot, &length, &text, &session, &index, &waiting);
    if (!lock.release()) return 8;
    if (rc != 0) return 4;
    std::string reply = "00001OK0" + std::string(text);
    if (lock.wait(scaled(5000)) != plat::WaitResult::kSignaled) return 5;
    rc = zelShmRecordAdd(reply.data(), static_cast<int32_t>(reply.size()), zel::kAddReply, index, session, &waiting);
    if (!lock.release()) return 9;
    if (rc != 0) return 6;
    return ses.set() ? 0 : 7;
  });

  ASSERT_EQ(shmSem.wait(scaled(5000)), plat::WaitResult::kSignaled);
  int32_t waiting = -9;
  ASSERT_EQ(add("procUserLogon,u1,pw", zel::kAddRequest, 0, 5, &waiting), 0);
  ASSERT_TRUE(shmSem.release());
  EXPECT_EQ(waiting, 1);
  ASSERT_TRUE(jobSem.release());
  ASSERT_EQ(sessionEvent.wait(scaled(10000)), plat::WaitResult::kSignaled);
  ASSERT_EQ(shmSem.wait(scaled(5000)), plat::WaitResult::kSignaled);
  Got reply = get(5, zel::kGetFetch);
  ASSERT_TRUE(shmSem.release());
  EXPECT_EQ(reply.rc, 0);
  EXPECT_EQ(reply.text, "00001OK0procUserLogon,u1,pw");
  EXPECT_EQ(worker.wait(10000), 0);
  const Status done = {2, 2, 0, 0, 0, 800, 0, 0, 180, 1, 1, 0, 0, 0};
  EXPECT_EQ(status(), done);
}

}  // namespace zt
