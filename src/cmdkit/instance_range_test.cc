/*
 * Checks how the flags choose a range, the fallback to the hub's instance count, and the uptime
 * and state texts. A fake transport hands out queued replies and records the requests, and a fixed
 * clock makes the uptimes repeatable. Console text is captured in a string for comparison.
 */
#include "cmdkit/instance_range.h"

#include <sstream>

#include <gtest/gtest.h>

#include "cmdkit/errdef.h"
#include "http/fake_transport.h"
#include "util/console.h"
#include "util/time_source.h"

namespace cmdkit {
namespace {

// Sends console output to a string for the lifetime of the object. The destructor puts the earlier
// output back, also when a failed ASSERT leaves the test early.
struct ConsoleCapture {
  ConsoleCapture() : was(util::console().out) { util::console().out = &out; }
  ~ConsoleCapture() { util::console().out = was; }
  util::Output* was;
  util::StringOutput out;
};

// The test and the client share one transport, so replies queued here answer the client's calls,
// and the request list shows whether it made one.
class RangeTest : public ::testing::Test {
 protected:
  RangeTest() : fake(std::make_shared<http::testing::FakeTransport>()) {
    client.Host = "http://hub.test";
    client.Conn = rpc::Client(http::Client(fake));
  }
  // Has to run before the call it answers, as the reply is taken from a queue.
  void reply(const std::string& json) {
    http::testing::FakeReply r;
    r.header.emplace_back("Content-Type", "application/json");
    r.body = json;
    fake->push(std::move(r));
  }
  std::shared_ptr<http::testing::FakeTransport> fake;
  hub::Client client;
  logging::xlog::Logger xl = logging::xlog::newDummy();
};

TEST_F(RangeTest, SelectionFlags) {
  const std::string fmt = "Invalid range format supplied, it should be in format: -r<start>:<end>";
  const std::string notInt = "Start/end of range should be integer.";
  // The start and end of a row count only when its err is empty; otherwise the message is
  // compared.
  struct Case {
    int index;
    std::string range;
    int start, end;
    std::string err;
  } cases[] = {
      {2, "", 2, 2, ""},
      {-1, "", 0, 0, "Index of instance invalid, it should be larger than 0."},
      {-1, "1:2", 1, 2, ""},
      {0, "2:5", 2, 5, ""},
      {0, "3:3", 3, 3, ""},
      {0, "0:0", 0, 0, ""},
      {0, "-2:-1", -2, -1, ""},
      {0, "5:2", 0, 0, "Start index cannot be larger than end index, please switch them."},
      {0, "1-3", 0, 0, fmt},
      {0, "1:2:3", 0, 0, fmt},
      {0, "1", 0, 0, fmt},
      {0, "a:3", 0, 0, notInt},
      {0, "1:", 0, 0, notInt},
      {0, " 1:2", 0, 0, notInt},
      {0, "1:99999999999", 0, 0, notInt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " / " + c.range);
    auto got = processIndexRange("a", xl, client, RangeOptions{c.index, c.range});
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(got.value(), std::make_pair(c.start, c.end));
    } else {
      ASSERT_FALSE(got.ok());
      const auto* e = got.error().as<VelkCliError>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->ErrCode, ErrUsage);
      EXPECT_EQ(e->Message, c.err);
    }
    // No row may reach the hub, whether it succeeds or fails. That is why index 0 with an empty
    // range is missing from the table: it would send a request.
    EXPECT_TRUE(fake->requests.empty());
  }
}

TEST_F(RangeTest, AllInstancesAskTheHub) {
  reply(R"({"duplication":3})");
  auto got = processIndexRange("a", xl, client, RangeOptions{});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), std::make_pair(1, 3));

  // A count of zero prints a hint, so the console is captured from here on.
  ConsoleCapture cap;
  reply(R"({"duplication":0})");
  auto none = processIndexRange("a", xl, client, RangeOptions{});
  ASSERT_FALSE(none.ok());
  ASSERT_NE(none.error().as<util::ExitRequest>(), nullptr);
  EXPECT_EQ(none.error().as<util::ExitRequest>()->status(), 0);
  EXPECT_EQ(cap.out.str(),
            "You do not have any instance for the velk app, create one or more instances via "
            "`zvelkctl resize` command\n");
}

TEST(Uptime, Forms) {
  util::ScopedTimeSource clock(
      {[] { return std::chrono::system_clock::from_time_t(1000000); }, nullptr});
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. 3599 and 3600 lie on either side of the
  // change to the form with hours.
  struct Case {
    long ago;
    std::string want;
  } cases[] = {{90061, "1 days, 01:01:01"},
               {3599, "00:59:59"},
               {3600, "01:00:00"},
               {59, "00:00:59"},
               {0, "00:00:00"},
               {86400 * 3, "3 days, 00:00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fmtUptime(1000000 - c.ago), c.want) << c.ago;
  }

  ConsoleCapture cap;
  // Only the first row shows an uptime, of 61 seconds. The others each lack one condition for it:
  // the second has an error, the third is not running and the fourth has no start time.
  printAppState({{1, "Running", "", "M1C2", 3, 1000000 - 61},
                 {2, "Running", "oom", "M1C2", 3, 5},
                 {3, "Stopped", "", "M1C2", 3, 5},
                 {4, "Running", "", "M1C2", 3, 0}});
  EXPECT_EQ(cap.out.str(),
            "instance 1\tv3\tM1C2\t[state] Running\t[uptime] 00:01:01\n"
            "instance 2\tv3\tM1C2\t[error] oom\n"
            "instance 3\tv3\tM1C2\t[state] Stopped\n"
            "instance 4\tv3\tM1C2\t[state] Running\n");
}

}  // namespace
}  // namespace cmdkit
