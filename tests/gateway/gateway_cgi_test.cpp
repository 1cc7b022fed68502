// zelCgiScript.cgi run as a real CGI process: CGI environment, body on
// standard input, the page from standard output, records from a real
// zelAplLog, a stand-in zelServer for the server process check, and the test
// application library gwTestApl.so.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apl_log.h"
#include "cgi_run.h"
#include "expected_waiting_room.h"
#include "plat_proccheck.h"
#include "test_support.h"
#include "zel_form.h"
#include "zel_logtext.h"

namespace {

namespace logtext = zel::logtext;

using Records = std::vector<std::pair<std::string, std::string>>;  // component, message

std::string many(char c, size_t n) { return std::string(n, c); }

// The page showItems writes for the given items.
std::string itemsPage(const Records& items, const std::string& next) {
  // The count comes from items.size(), so comparing a whole page also checks that no item was lost
  // or added.
  std::string page = "Content-type: text/plain\n\ncount=" + std::to_string(items.size()) + "\n";
  for (const auto& [n, v] : items) page += n + "\t" + v + "\n";
  return page + "searchItem=" + next + "\ncutString=0 " + next + "\n";
}

// Library paths begin with "./" and so depend on the working directory, where SetUp puts the links
// and the text file. The two "dup" rows name different functions: taking the second would give the
// waiting-room page instead of an item list.
const char kTable[] =
    "# test functions\n"
    "show,showItems,./gwTestApl.so\n"
    "a,showItems,./gwTestApl.so\n"
    "dup,showItems,./gwTestApl.so\n"
    "dup,failNoCode,./gwTestApl.so\n"
    "failCode,failWithCode,./gwTestApl.so\n"
    "failNoCode,failNoCode,./gwTestApl.so\n"
    "failTwice,failTwiceThenPage,./gwTestApl.so\n"
    "noExport,noSuchFunction,./gwTestApl.so\n"
    "noLib,showItems,./noSuchLibrary.so\n"
    "notElf,showItems,./notALibrary.so\n"
    "unresolved,callsTheMissing,./gwTestUnresolved.so\n";

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok());
    for (const char* m : {"gwTestApl.so", "gwTestUnresolved.so"}) {
      std::filesystem::create_symlink(zt::buildDir() + "/helpers/" + m, cgi_ + "/" + m);
    }
    zt::writeFile(cgi_ + "/notALibrary.so", "this is text, not a shared library\n");
    table(kTable);
    server_ = std::make_unique<zt::Child>(zt::buildDir() + "/helpers/zelServer", std::vector<std::string>{});
    ASSERT_TRUE(zt::waitUntil([] { return plat::serverProcessRunning(); }, 5000));
  }

  // Tests call this again after SetUp to put their own rows in place of kTable. A failed assertion
  // returns from this helper only, not from the calling test.
  void table(const std::string& text) { ASSERT_TRUE(zt::writeFile(cgi_ + "/zelCgiConf.txt", text)); }

  zt::CgiResult run(std::optional<std::string> query, const std::string& body = "",
                    std::map<std::string, std::string> env = {}) {
    zt::CgiRequest r;
    r.cwd = cgi_;
    r.query = std::move(query);
    r.body = body;
    r.env = std::move(env);
    // Set after env is taken over, so a test cannot redirect the call file that calls() reads.
    r.env["GWTEST_CALLS"] = calls_;
    if (r.body.empty()) {
      r.env["REQUEST_METHOD"] = "GET";
    } else {
      r.env["REQUEST_METHOD"] = "POST";
      // A length given by the test is kept, which lets a case send one that does not match the
      // body.
      if (r.env.count("CONTENT_LENGTH") == 0) r.env["CONTENT_LENGTH"] = std::to_string(body.size());
    }
    return zt::runCgi(r);
  }

  // The records written since the last look, apart from the marker.
  Records records() {
    Records out;
    for (const zt::LogEntry& e : log_.take()) out.emplace_back(e.name, e.message);
    return out;
  }

  // One number per application call, in call order. The retry test reads them as milliseconds.
  // Empty lines are skipped, so a final line feed does not count as a call.
  std::vector<long long> calls() {
    std::vector<long long> out;
    for (const std::string& l : zt::splitLines(zt::readFile(calls_))) {
      if (!l.empty()) out.push_back(std::atoll(l.c_str()));
    }
    return out;
  }

  zt::TempHome home_;
  zt::AplLog log_{home_};
  std::string cgi_ = home_.path("cgibin");
  std::string calls_ = home_.path("run/calls.txt");
  std::unique_ptr<zt::Child> server_;
};

TEST_F(Gateway, DispatchesDecodedItemsAndExportsItsHelpers) {
  // Decoding comes before the cut at "=": "z=%3D" becomes "z==" and leaves an empty value, and
  // "name%3Dv=w" becomes "name=v=w", which gives name "name" and value "v". "%G1" is accepted and
  // yields byte 1, while "%/1" is refused in kRefused.
  zt::CgiResult r = run(std::string("nextcgi=show&x=a+b%41&y=%G1&z=%3D&name%3Dv=w&empty"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      itemsPage({{"nextcgi", "show"}, {"x", "a bA"}, {"y", "\x01"}, {"z", ""}, {"name", "v"}, {"empty", ""}}, "show"));
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(records(), Records{});
}

// A form item that is no Shift_JIS text is refused at decoding: the page
// names it, nothing is called, one line is logged.
TEST_F(Gateway, ItemThatIsNoShiftJisIsRefusedBeforeAnyCall) {
  const std::string head = "Status: 400 Bad Request\nContent-type: text/html; charset=Shift_JIS\n\n";
  // 0x82 opens a two-byte Shift_JIS character, and here nothing follows it.
  zt::CgiResult r = run(std::string("nextcgi=show&userid=u%82"));
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_NE(r.out.find(zt::sjis("入力項目「userid」(2番目)")), std::string::npos);
  // The page names the item but must not send its broken bytes back to the browser.
  EXPECT_EQ(r.out.find("u\x82"), std::string::npos);
  // Here the name itself is the broken part, so the page can give only the position, and the log
  // has "-" where the name would stand.
  r = run(std::nullopt, "nextcgi=show&a=1&%FF=1");
  EXPECT_NE(r.out.find(zt::sjis("3番目の入力項目")), std::string::npos);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(records(), (Records{{"dispatchReq", zt::formatText(logtext::kItemNotShiftJis, 2, "userid")},
                                {"dispatchReq", zt::formatText(logtext::kItemNotShiftJis, 3, "-")}}));
}

TEST_F(Gateway, BodyIsReadToItsEndWhateverContentLengthSays) {
  // A reader that trusted the length would stop after "nex" and find no nextcgi item.
  zt::CgiResult r = run(std::nullopt, "nextcgi=show&a=1", {{"CONTENT_LENGTH", "3"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, itemsPage({{"nextcgi", "show"}, {"a", "1"}}, "show"));
}

TEST_F(Gateway, SecondEqualsEndsTheNextCgiValue) {
  // "b" is dropped and the key is "a", for which kTable has a row, so the request is still
  // dispatched.
  zt::CgiResult r = run(std::string("nextcgi=a=b"));
  EXPECT_EQ(r.out, itemsPage({{"nextcgi", "a"}}, "a"));
}

TEST_F(Gateway, FirstNextCgiItemAndFirstTableRowWin) {
  // The second nextcgi item does not affect the choice of function but is still handed to it as an
  // ordinary item.
  zt::CgiResult r = run(std::string("nextcgi=dup&nextcgi=failNoCode"));
  EXPECT_EQ(r.out, itemsPage({{"nextcgi", "dup"}, {"nextcgi", "failNoCode"}}, "dup"));
  EXPECT_EQ(records(), Records{});
}

TEST_F(Gateway, OnlyTheFirst128ItemsReachTheFunction) {
  std::string q = "nextcgi=show";
  Records items{{"nextcgi", "show"}};
  // nextcgi is item 1, so counting starts at 2. Item 129 is sent but left out of the expected
  // list.
  for (int i = 2; i <= 129; ++i) {
    q += "&i" + std::to_string(i) + "=" + std::to_string(i);
    if (i <= 128) items.emplace_back("i" + std::to_string(i), std::to_string(i));
  }
  zt::CgiResult r = run(q);
  EXPECT_EQ(r.out, itemsPage(items, "show"));
}

TEST_F(Gateway, LargestFormDataIsAccepted) {
  // 36863 characters: items beyond the 128th are ignored, not even decoded.
  std::string q = "nextcgi=show";
  while (q.size() + 4 <= 30000) q += "&a=1";
  // The query ends up at exactly 30000 characters: 12 for "nextcgi=show" and 7497 times 4. The
  // body needs its own leading "&" because the two are joined without a separator.
  std::string body = "&b=2";
  // Fills the body to 6863 characters, one below the refused total. The value of b is far over the
  // item limit, so the test also shows that items past the 128th are not checked.
  body += many('c', zel::kFormDataSize - 1 - q.size() - body.size());
  ASSERT_EQ(q.size() + body.size(), zel::kFormDataSize - 1);
  zt::CgiResult r = run(q, body);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("count=128\n"), std::string::npos);
  EXPECT_EQ(records(), Records{});
}

// Requests that end before any application function runs: the browser gets
// nothing, the log says why.
struct RefusedCase {
  const char* what;
  std::optional<std::string> query;
  std::string body;
  Records logged;
};

// Inherits the Gateway fixture, so each case starts with a fresh home, table and log.
class GatewayRefuses : public Gateway, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GatewayRefuses, WithoutOutput) {
  const RefusedCase& c = GetParam();
  zt::CgiResult r = run(c.query, c.body);
  // A refusal still exits with 0; only the log tells it from a normal end.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(records(), c.logged);
  EXPECT_TRUE(calls().empty());
}

// Faults in the form as a whole are logged by zelCgiScript, faults in a single item by
// dispatchReq. The sizes are the smallest refused ones: "a=" plus 800 characters makes a raw item
// of 802, and 30000 plus 6864 makes 36864, one more than LargestFormDataIsAccepted sends. In the
// joined case "x=1nextcgi=show" holds an item x and no nextcgi.
const RefusedCase kRefused[] = {
    {"no form data at all: the visitor item", std::nullopt, "", {{"zelCgiScript", logtext::kFormDataNG}}},
    {"query and body joined without separator",
     std::string("x=1"),
     "nextcgi=show",
     {{"zelCgiScript", logtext::kFormDataNG}}},
    {"unknown function key", std::string("nextcgi=nothing"), "", {{"zelCgiScript", logtext::kNoFunctionRow}}},
    {"key differs in letter case", std::string("nextcgi=Show"), "", {{"zelCgiScript", logtext::kNoFunctionRow}}},
    {"percent and one character at the end",
     std::string("nextcgi=show&x=%4"),
     "",
     {{"dispatchReq", logtext::kItemDecodeNG}}},
    {"slash after percent", std::string("nextcgi=show&x=%/1"), "", {{"dispatchReq", logtext::kItemDecodeNG}}},
    {"byte of 0x80 or above after percent",
     std::string("nextcgi=show&x=%\x82\xa0"),
     "",
     {{"dispatchReq", logtext::kItemDecodeNG}}},
    {"raw item of 802",
     std::string("nextcgi=show&a=") + many('x', 800) + "&b",
     "",
     {{"dispatchReq", logtext::kItemCutNG}}},
    {"item name of 32",
     std::string("nextcgi=show&") + many('n', 32) + "=1",
     "",
     {{"dispatchReq", logtext::kItemNameCutNG}}},
    {"item value of 255",
     std::string("nextcgi=show&v=") + many('v', 255),
     "",
     {{"dispatchReq", logtext::kItemValueCutNG}}},
    {"query string of 36864", many('q', zel::kFormDataSize), "", {{"zelCgiScript", logtext::kQueryTooLong}}},
    {"query and body reach 36864",
     many('q', 30000),
     many('b', zel::kFormDataSize - 30000),
     {{"zelCgiScript", logtext::kFormTooLong}}},
    {"body far beyond the limit", std::nullopt, many('b', 300000), {{"zelCgiScript", logtext::kFormTooLong}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GatewayRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index is used instead of the descriptive text.
                           return "case" + std::to_string(p.index);
                         });

struct TableCase {
  const char* what;
  std::string table;  // empty: no table file at all
  const char* logged;
};

class GatewayTable : public Gateway, public ::testing::WithParamInterface<TableCase> {};

TEST_P(GatewayTable, RefusesWithoutOutput) {
  const TableCase& c = GetParam();
  if (c.table.empty()) {
    // SetUp has already written kTable, so the file has to be removed for this case.
    ASSERT_EQ(::unlink((cgi_ + "/zelCgiConf.txt").c_str()), 0);
  } else {
    table(c.table);
  }
  // The request itself is valid, so the table is the only possible reason for the refusal.
  zt::CgiResult r = run(std::string("nextcgi=show"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(records(), (Records{{"zelCgiScript", c.logged}}));
}

// The keys k0, k1 and so on never equal "show", so a "show" row appended by the caller is found
// only if the table is read to that row.
std::string rows(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "k" + std::to_string(i) + ",showItems,./gwTestApl.so\n";
  return t;
}

// The row limit is 100: rows(100) plus "show" makes 101. A path of 63 characters, "./" and 61
// more, is refused on a last line without line feed, yet accepted with one in
// LibraryPathOf63WithLineFeedWorks.
const TableCase kTables[] = {
    {"no table file", "", logtext::kTableOpenNG},
    {"comments only", "# nothing here\n\n", logtext::kFormDataNG},
    {"101 rows", rows(100) + "show,showItems,./gwTestApl.so\n", logtext::kTableTooManyRows},
    {"function name of 32", "show," + many('f', 32) + ",./gwTestApl.so\n", logtext::kTableCutNG},
    {"library path of 63 on a last line without line feed", "show,showItems,./" + many('l', 61), logtext::kTableCutNG},
};

INSTANTIATE_TEST_SUITE_P(Cases, GatewayTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase>& p) { return "case" + std::to_string(p.index); });

TEST_F(Gateway, HundredRowsWithCommentsAfterThemWork) {
  // 99 rows plus "show" reach the limit exactly, and the two comment lines after them must not
  // count as rows.
  table(rows(99) + "show,showItems,./gwTestApl.so\n# after\n# the rows\n");
  EXPECT_EQ(run(std::string("nextcgi=show")).out, itemsPage({{"nextcgi", "show"}}, "show"));
}

TEST_F(Gateway, LibraryPathOf63WithLineFeedWorks) {
  // 2 + 58 + 3 characters give 63.
  std::string name = "./" + many('l', 58) + ".so";
  ASSERT_EQ(name.size(), 63u);
  std::filesystem::create_symlink(zt::buildDir() + "/helpers/gwTestApl.so", cgi_ + "/" + name);
  table("show,showItems," + name + "\n");
  EXPECT_EQ(run(std::string("nextcgi=show")).out, itemsPage({{"nextcgi", "show"}}, "show"));
}

// Load failures and a missing export: no function runs, the browser gets
// the waiting-room page, the log says which.
TEST_F(Gateway, LibraryThatDoesNotExist) {
  zt::CgiResult r = run(std::string("nextcgi=noLib"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedWaitingRoom());
  Records got = records();
  ASSERT_EQ(got.size(), 2u);
  // A failed load leaves two records in this order: first the error code, then the loader's own
  // text.
  EXPECT_EQ(got[0], std::make_pair(std::string("zelCgiScript"), zt::formatText(logtext::kLibraryLoadNG, ENOENT)));
  EXPECT_EQ(got[1].first, "zelCgiScript");
  // rfind from position 0 tests for a prefix. Only the fixed start is compared, because the rest
  // is the loader's wording.
  EXPECT_EQ(got[1].second.rfind(zt::fixedStart(logtext::kLibraryLoadDetail), 0), 0u) << got[1].second;
  EXPECT_NE(got[1].second.find("noSuchLibrary.so"), std::string::npos);
}

TEST_F(Gateway, FilesThatAreNoLoadableLibrary) {
  // One file is plain text, the other a library with an unresolved symbol. Both fail while loading
  // and are logged with the same code, ELIBBAD.
  for (const char* key : {"notElf", "unresolved"}) {
    SCOPED_TRACE(key);
    zt::CgiResult r = run(std::string("nextcgi=") + key);
    EXPECT_EQ(r.out, expectedWaitingRoom());
    Records got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, zt::formatText(logtext::kLibraryLoadNG, ELIBBAD));
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(Gateway, MissingExport) {
  zt::CgiResult r = run(std::string("nextcgi=noExport"));
  EXPECT_EQ(r.out, expectedWaitingRoom());
  // The library loads here, so there is a single record, which names the function and has no
  // loader detail.
  EXPECT_EQ(records(), (Records{{"zelCgiScript", zt::formatText(logtext::kFunctionMissing, "noSuchFunction")}}));
}

// The retry rule: errno after the call stands for the last system error
// code; only a back end that could not be reached is worth another call.
TEST_F(Gateway, UnreachableBackEndIsCalledElevenTimesHalfASecondApart) {
  // Without an errno item the function fails with ECONNREFUSED, as the record checked below shows.
  zt::CgiResult r = run(std::string("nextcgi=failCode"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedWaitingRoom());
  std::vector<long long> t = calls();
  ASSERT_EQ(t.size(), 11u);
  // One first call and ten repeats. The bound is 490 instead of 500 to leave room for rounding and
  // timer differences. The pauses add up to about five seconds, well within runCgi's default limit
  // of 20000 ms.
  for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 490) << "call " << i;
  // Only the final failure is logged, not each of the eleven calls.
  EXPECT_EQ(records(), (Records{{"zelCgiScript", zt::formatText(logtext::kAppFunctionNG, ECONNREFUSED)}}));
}

// An answer of the back end (EAGAIN: the database refused the request or no
// reply came in time), or any other failure, is final: one call.
TEST_F(Gateway, FailureThatIsAnAnswerIsCalledOnce) {
  for (int code : {EAGAIN, EIO, ETIMEDOUT, EINVAL}) {
    SCOPED_TRACE(code);
    // The call file grows across runs, so without this the second code would already count two
    // calls.
    std::filesystem::remove(calls_);
    zt::CgiResult r = run("nextcgi=failCode&errno=" + std::to_string(code));
    EXPECT_EQ(r.out, expectedWaitingRoom());
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(records(), (Records{{"zelCgiScript", zt::formatText(logtext::kAppFunctionNG, code)}}));
  }
}

TEST_F(Gateway, FailureWithoutCodeIsCalledOnce) {
  zt::CgiResult r = run(std::string("nextcgi=failNoCode"));
  EXPECT_EQ(r.out, expectedWaitingRoom());
  EXPECT_EQ(calls().size(), 1u);
  // With no error code set, the record carries 0.
  EXPECT_EQ(records(), (Records{{"zelCgiScript", zt::formatText(logtext::kAppFunctionNG, 0)}}));
}

TEST_F(Gateway, FunctionThatRecoversOnTheThirdCall) {
  zt::CgiResult r = run(std::string("nextcgi=failTwice&a=1"));
  // The page holds nothing from the two failed calls, and "2 items" (nextcgi and a) shows that the
  // form data survives the repeats unchanged.
  EXPECT_EQ(r.out, "Content-type: text/plain\n\nthird call, 2 items\n");
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_EQ(records(), Records{});
}

TEST_F(Gateway, WaitingRoomBytes) {
  std::string page = run(std::string("nextcgi=failNoCode")).out;
  EXPECT_EQ(page, expectedWaitingRoom());
  // These bytes are written out by hand, so they also check the text that expectedWaitingRoom gets
  // from zt::sjis.
  EXPECT_NE(page.find("<p>\x81\x40</p>\n"), std::string::npos);  // full-width space
  EXPECT_NE(page.find("\x96\xdf\x82\xe9"), std::string::npos);   // the button text
}

// Without a process named zelServer the gateway ends at once: no page, no
// record, not even for a broken table. A PID namespace hides the stand-in and
// every other process of the machine.
TEST_F(Gateway, NoServerProcessNoOutputNoRecord) {
  // A new PID namespace alone would still show the old /proc; --mount-proc mounts one that lists
  // only the processes inside.
  const std::vector<std::string> pidNamespace = {"--pid", "--fork", "--mount-proc"};
  std::vector<std::string> probe = pidNamespace;
  probe.push_back("/bin/true");
  // Creating a namespace may need rights the test machine does not grant, so a harmless program is
  // tried first and the test is skipped if that fails.
  if (zt::Child("/usr/bin/unshare", probe).wait(5000) != 0) GTEST_SKIP() << "no PID namespaces here";
  ::unlink((cgi_ + "/zelCgiConf.txt").c_str());
  // With a server running, the missing table would leave a record. An empty log therefore shows
  // that the process check comes first.
  for (const char* q : {"nextcgi=show", "x=%4"}) {
    // Built by hand because run() has no way to pass a wrapper.
    zt::CgiRequest req;
    req.cwd = cgi_;
    req.query = q;
    req.wrapper = {"/usr/bin/unshare"};
    req.wrapper.insert(req.wrapper.end(), pidNamespace.begin(), pidNamespace.end());
    zt::CgiResult r = zt::runCgi(req);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(records(), Records{});
}

}  // namespace
