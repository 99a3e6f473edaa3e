/*
 * Checks that LazyApi runs its loader once, at the first get(), and then repeats the same table or
 * error.
 */
#include "util/dynlib.h"

#include <string>

#include <gtest/gtest.h>

namespace util {
namespace {

struct Api {
  int loads = 0;
};

int calls = 0;

Error countingLoad(DynLib&, Api& a) {
  // Stores the number of the run that filled the table, so a second run would show as 2.
  a.loads = ++calls;
  return {};
}

Error missingLibrary(DynLib& lib, Api&) { return lib.open(); }

TEST(LazyApi, LoadsOnceAndKeepsTheOutcome) {
  // countingLoad never touches its DynLib, so this library need not exist.
  LazyApi<Api> ok({"libunused.so"}, countingLoad);
  EXPECT_EQ(calls, 0);  // nothing happens before the first use
  ASSERT_TRUE(ok.get().ok());
  ASSERT_TRUE(ok.get().ok());
  EXPECT_EQ(ok.get().value()->loads, 1);
  EXPECT_EQ(calls, 1);

  LazyApi<Api> bad({"libzvelk-none.so.0"}, missingLibrary);
  Result<const Api*> first = bad.get();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().text().starts_with("cannot load libzvelk-none.so.0: "))
      << first.error().text();
  EXPECT_EQ(bad.get().error().text(), first.error().text());
}

}  // namespace
}  // namespace util
