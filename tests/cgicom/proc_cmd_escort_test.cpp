// procCmd against the real zelEscort: the server reads procCmd's header and
// answers with its own. A request text longer than a queue slot holds is
// refused at once with "NG_ERR__", which procCmd hands back as an empty
// reply text. The dispatcher is a stand-in that ends at once; no request
// reaches a worker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "plat_proccheck.h"
#include "test_listen.h"
#include "test_support.h"
#include "zel_cgicom.h"
#include "zel_limits.h"
#include "zel_message.h"
#include "zel_shm.h"

namespace {

namespace fs = std::filesystem;

class ProcCmdEscort : public ::testing::Test {
 protected:
  void SetUp() override {
    // svrbin: links to the built programs, with the stand-in dispatcher.
    fs::path svrbin = home_.path("svrbin");
    fs::remove(svrbin);
    fs::create_directory(svrbin);
    for (const auto& e : fs::directory_iterator(zt::binDir())) {
      fs::create_symlink(e.path(), svrbin / e.path().filename());
    }
    fs::remove(svrbin / "zelExecJob");
    fs::create_symlink(zt::buildDir() + "/helpers/zelExecJob", svrbin / "zelExecJob");

    server_ = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
    ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
    escort_ = std::make_unique<zt::Child>(home_.path("svrbin/zelEscort"), std::vector<std::string>{"ESCORT"});
    ASSERT_TRUE(zt::waitForListener(zel::kPortEscort, 10000));
  }

  void TearDown() override {
    if (escort_ && escort_->running()) {
      char finish[zel::kHeaderSize];
      zel::formatHeader(finish, zel::kCmdFinish, 0, 0);
      int fd = zt::connectPort(zel::kPortEscort);
      if (fd >= 0) {
        zt::sendBytes(fd, std::string(finish, sizeof finish));
        zt::readToClose(fd, 2000);
      }
      escort_->wait(10000);
    }
  }

  zt::TempHome home_;
  std::unique_ptr<zt::Child> server_;
  std::unique_ptr<zt::Child> escort_;
};

TEST_F(ProcCmdEscort, OversizedRequestGetsTheServersErrorAnswer) {
  std::string request = "procX," + std::string(zel::kQueueTextMax, 'x');
  char sentinel[1] = {'s'};
  char* reply = sentinel;
  ASSERT_EQ(procCmd(request.c_str(), &reply), 0);
  ASSERT_NE(reply, sentinel);
  EXPECT_STREQ(reply, "");  // "NG_ERR__" carries no payload
  releaseReplyText(reply);
}

}  // namespace
