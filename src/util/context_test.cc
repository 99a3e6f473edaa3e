/*
 * Exercises contexts without limits, with a shared switch and with nested deadlines, using real
 * pipes and short real sleeps.
 */
#include "util/context.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>

namespace util {
namespace {

bool readable(int fd) {
  // A zero timeout makes poll report the present state without waiting.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ContextTest, DefaultNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.err());
  EXPECT_EQ(ctx.fd(), -1);
  EXPECT_FALSE(ctx.deadline());
}

TEST(ContextTest, CancelIsSeenByCopiesAndChildrenAndStaysReadable) {
  auto sw = std::make_shared<CancelSwitch>();
  Context ctx(sw);
  Context child = ctx.withTimeout(std::chrono::hours(1));
  ASSERT_GE(ctx.fd(), 0);
  EXPECT_FALSE(readable(ctx.fd()));
  EXPECT_FALSE(child.err());
  sw->cancel();
  // The second call must change nothing.
  sw->cancel();
  EXPECT_EQ(ctx.err().text(), "context canceled");
  EXPECT_EQ(child.err().text(), "context canceled");
  EXPECT_TRUE(readable(child.fd()));
  // Asked twice because polling consumes nothing: the byte stays in the pipe.
  EXPECT_TRUE(readable(child.fd()));
}

TEST(ContextTest, DeadlinePassesAndChildrenNeverOutliveTheParent) {
  Context parent = Context().withTimeout(std::chrono::milliseconds(20));
  // One hour is later than the parent's 20 ms, so the earlier deadline is kept.
  Context longer = parent.withTimeout(std::chrono::hours(1));
  EXPECT_EQ(longer.deadline(), parent.deadline());
  EXPECT_FALSE(parent.err());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(parent.err().text(), "context deadline exceeded");
  EXPECT_EQ(longer.err().text(), "context deadline exceeded");
}

}  // namespace
}  // namespace util
