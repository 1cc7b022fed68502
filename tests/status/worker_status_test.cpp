// The worker status file: the layout the dispatcher writes and zelStatus
// reads, and the strictness of the reader.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zel_workerstatus.h"

namespace {

zel::WorkerStatus worker(int index, int pid, zel::WorkerState st, int64_t since, uint64_t served, uint64_t failed) {
  zel::WorkerStatus w;
  w.index = index;
  w.pid = pid;
  w.state = st;
  w.sinceMs = since;
  w.served = served;
  w.failed = failed;
  return w;
}

// Takes the file through write, byte comparison, reading back, replacement and removal. The steps
// build on each other, so a failed write or read ends the test through ASSERT.
TEST(WorkerStatus, WritesTheLayoutAndReadsItBack) {
  zt::TempHome home;
  // The entries take the edges: the highest 64-bit count, pid 0 for a worker that is down, a zero
  // time, and a jump from index 2 to 9.
  const zel::WorkerStatus workers[] = {
      worker(0, 101, zel::WorkerState::kIdle, 1700000000000, 12, 0),
      worker(1, 102, zel::WorkerState::kBusy, 1700000000001, 18446744073709551615u, 3),
      worker(2, 0, zel::WorkerState::kDown, 1700000000002, 0, 0),
      worker(9, 109, zel::WorkerState::kReconnecting, 0, 1, 1),
  };
  ASSERT_EQ(zel::writeWorkerStatus(home.root().c_str(), 100, 10, workers, 4), zel::kWorkerStatusOk);
  EXPECT_EQ(zt::readFile(home.path("run/zelExecJob.status")),
            "zelExecJob 100 10\n"
            "0 101 idle 1700000000000 12 0\n"
            "1 102 busy 1700000000001 18446744073709551615 3\n"
            "2 0 down 1700000000002 0 0\n"
            "9 109 reconnecting 0 1 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(home.path("run/zelExecJob.status").c_str(), &st), 0);
  // The mask drops the file type bits. What remains is read and write for the owner, read for the
  // group and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  zel::WorkerStatusFile f;
  ASSERT_EQ(zel::readWorkerStatus(home.root().c_str(), &f), zel::kWorkerStatusOk);
  EXPECT_EQ(f.dispatcherPid, 100);
  EXPECT_EQ(f.configured, 10);
  ASSERT_EQ(f.count, 4);
  // 2^64 - 1 does not fit a signed 64-bit number, so this fails if the count passes through one on
  // the way.
  EXPECT_EQ(f.workers[1].served, 18446744073709551615u);
  // Array position and worker index differ: the fourth entry is worker 9.
  EXPECT_EQ(f.workers[3].index, 9);
  EXPECT_EQ(f.workers[3].state, zel::WorkerState::kReconnecting);

  // Replaced whole: a shorter state leaves nothing of the longer one.
  ASSERT_EQ(zel::writeWorkerStatus(home.root().c_str(), 100, 1, workers, 1), zel::kWorkerStatusOk);
  EXPECT_EQ(zt::readFile(home.path("run/zelExecJob.status")), "zelExecJob 100 1\n0 101 idle 1700000000000 12 0\n");
  ASSERT_EQ(zel::removeWorkerStatus(home.root().c_str()), zel::kWorkerStatusOk);
  EXPECT_FALSE(zt::fileExists(home.path("run/zelExecJob.status")));
  // Removing a file that is already gone counts as success, while reading it is an I/O failure.
  EXPECT_EQ(zel::removeWorkerStatus(home.root().c_str()), zel::kWorkerStatusOk);
  EXPECT_EQ(zel::readWorkerStatus(home.root().c_str(), &f), zel::kWorkerStatusIoFailed);
}

TEST(WorkerStatus, WriterRefusesWhatTheReaderWouldRefuse) {
  zt::TempHome home;
  const zel::WorkerStatus twice[] = {worker(1, 1, zel::WorkerState::kIdle, 0, 0, 0),
                                     worker(1, 2, zel::WorkerState::kIdle, 0, 0, 0)};
  const zel::WorkerStatus badIndex[] = {worker(10, 1, zel::WorkerState::kIdle, 0, 0, 0)};
  zel::WorkerStatus badState = worker(0, 1, zel::WorkerState::kIdle, 0, 0, 0);
  // The cast puts a number into the enum without any check, so the writer has to test the state
  // itself.
  badState.state = static_cast<zel::WorkerState>(7);
  const char* root = home.root().c_str();
  EXPECT_EQ(zel::writeWorkerStatus(root, 1, 2, twice, 2), zel::kWorkerStatusBadArgs);
  EXPECT_EQ(zel::writeWorkerStatus(root, 1, 2, badIndex, 1), zel::kWorkerStatusBadArgs);
  EXPECT_EQ(zel::writeWorkerStatus(root, 1, 2, &badState, 1), zel::kWorkerStatusBadArgs);
  // No workers are passed, so only the configured count of 11 can be the reason for the refusal.
  EXPECT_EQ(zel::writeWorkerStatus(root, 1, 11, nullptr, 0), zel::kWorkerStatusBadArgs);
  // The array has two entries. The count of 11 must be refused before the writer walks the array,
  // or it would read past the end.
  EXPECT_EQ(zel::writeWorkerStatus(root, 1, 2, twice, 11), zel::kWorkerStatusBadArgs);
  // A count of 1 leaves only the first, valid entry, so the root is what gets refused here and in
  // the next call.
  EXPECT_EQ(zel::writeWorkerStatus(nullptr, 1, 2, twice, 1), zel::kWorkerStatusBadArgs);
  EXPECT_EQ(zel::writeWorkerStatus("", 1, 2, twice, 1), zel::kWorkerStatusBadArgs);
  EXPECT_FALSE(zt::fileExists(home.path("run/zelExecJob.status")));
  // No run folder: an I/O failure, nothing half-written.
  EXPECT_EQ(zel::writeWorkerStatus("/nonexistent-zel-root", 1, 1, twice, 1), zel::kWorkerStatusIoFailed);
}

TEST(WorkerStatus, ReaderRefusesEveryDeviation) {
  const std::string ok = "zelExecJob 5 2\n0 6 idle 1 2 3\n";
  zel::WorkerStatusFile f;
  // The unchanged text must pass first, otherwise the refusals below would prove nothing about the
  // changes made to it.
  ASSERT_EQ(zel::parseWorkerStatus(ok.data(), ok.size(), &f), zel::kWorkerStatusOk);
  std::string eleven = "zelExecJob 5 10\n";
  // Indexes run from 0 to 9 and then 0 again, so each stays in range and the eleventh line repeats
  // the first.
  for (int i = 0; i < 11; ++i) eleven += std::to_string(i % 10) + " 6 idle 1 2 3\n";
  const std::string cases[] = {
      "",
      "zelExecJob 5 2",                                       // no line end
      "zelExecJob 5 2\n0 6 idle 1 2 3",                       // last line without its end
      "zelexecjob 5 2\n",                                     // header word
      "zelExecJob 5 11\n",                                    // more than 10 configured
      "zelExecJob -5 2\n",                                    // sign
      "zelExecJob 05 2\n",                                    // leading zero
      "zelExecJob 5  2\n",                                    // two blanks
      "zelExecJob 5 2 \n",                                    // trailing blank
      "zelExecJob 5 2\n0 6 idle 1 2\n",                       // a field missing
      "zelExecJob 5 2\n0 6 idle 1 2 3 4\n",                   // a field too many
      "zelExecJob 5 2\n0 6 sleeping 1 2 3\n",                 // unknown state
      "zelExecJob 5 2\n10 6 idle 1 2 3\n",                    // index 10
      "zelExecJob 5 2\n1 6 idle 1 2 3\n0 7 idle 1 2 3\n",     // not ascending
      "zelExecJob 5 2\n0 6 idle 1 2 18446744073709551616\n",  // past 64 bits
      "zelExecJob 5 2\n0 2147483648 idle 1 2 3\n",            // pid past 31 bits
      "zelExecJob 5 2\n0 6 idle 1 2 3\r\n",                   // CR
      std::string("zelExecJob 5 2\n0 6 idle\0 1 2 3\n", 30),
      eleven,  // eleven workers
  };
  // The size is passed along because one text holds a zero byte, at which a C string would end.
  for (const std::string& text : cases) {
    EXPECT_EQ(zel::parseWorkerStatus(text.data(), text.size(), &f), zel::kWorkerStatusMalformed) << text;
  }
}

TEST(WorkerStatus, OversizedFileIsMalformed) {
  zt::TempHome home;
  // The 15-byte header line comes on top of kWorkerStatusFileMax digits, which puts the file 15
  // bytes over the limit.
  zt::writeFile(home.path("run/zelExecJob.status"), "zelExecJob 5 2\n" + std::string(zel::kWorkerStatusFileMax, '0'));
  zel::WorkerStatusFile f;
  EXPECT_EQ(zel::readWorkerStatus(home.root().c_str(), &f), zel::kWorkerStatusMalformed);
}

}  // namespace
