/*
 * Pins the error texts users see: the form of each error kind, the translation of server texts and
 * the appended usage. The tests call the errdef functions directly, on strings and on a small
 * command tree built in memory. Expected sentences are written out in full, so rewording a table
 * row used here means changing it here as well.
 */
#include "cmdkit/errdef.h"

#include <gtest/gtest.h>

namespace cmdkit {
namespace {

TEST(VelkCliError, TextByCode) {
  EXPECT_EQ(localError("local").text(), "local");
  EXPECT_EQ(usageError("usage").text(), "usage");
  EXPECT_EQ(remoteError("abc", "Failed: x").text(), "Failed: x\nRequest ID: abc");
  // The code is checked through as<>, since text() shows the id but not the number.
  util::Error err = remoteError("abc", "m");
  const auto* e = err.as<VelkCliError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ErrCode, ErrRemote);
  EXPECT_EQ(e->ReqId, "abc");
}

TEST(ReadableErrorMsg, TranslatesByKindAndWholeText) {
  const std::string prodHint =
      "Velk app does not exist or no production version found for this velk app.\nTo list all of "
      "your velk, run\n\t`zvelkctl list`.\nTo list all of its versions, run\n\t`zvelkctl version "
      "<app>`.\nTo set a production version, run\n\t`zvelkctl version <app> -c -v <version>`.";
  // A `want` equal to `text` means that no row may match. "Gateway Timeout" ends in a full stop
  // for CmdLog but not for CmdList; a trailing blank or lower case defeats the match; "invalid
  // arguments" has a different outcome under CmdStart, CmdEnv and CmdACL. CmdList | CmdInfo is 512
  // + 256 = 768, a value without a case in messageTable, so even "bad token", which both tables
  // list, comes back unchanged.
  struct Case {
    std::string text;
    int kind;
    std::string want;
  } cases[] = {
      {"bad token", CmdList, "Please login with username/password or access key/secret key first."},
      {"Gateway Timeout", CmdList,
       "Your request was timeout, please check your network and try again"},
      {"Gateway Timeout", CmdLog,
       "Your request was timeout, please check your network and try again."},
      {"Gateway Timeout ", CmdList, "Gateway Timeout "},
      {"gateway timeout", CmdList, "gateway timeout"},
      {"invalid arguments", CmdStart, prodHint},
      {"invalid arguments", CmdEnv, "The environment variable key is empty or invalid."},
      {"invalid arguments", CmdACL, "invalid arguments"},
      {"uapp not found", CmdLogin, "uapp not found"},
      {"bad token", CmdLogin,
       "Please login with username/password or access key/secret key first."},
      {"bad token", CmdList | CmdInfo, "bad token"},
      {"get velk info failed ", CmdUnregister, "Failed to retrieve velk app info."},
      {"get velk info failed", CmdUnregister, "get velk info failed"},
      {"Remove Successfully", CmdVersion, "Succeed."},
      {"not found", CmdPushImageDone,
       "The velk app does not exist, run `zvelkctl list` to list all of your velk apps."},
      {"apply not permitted", CmdUnapply, "You are not allowed to access this velk app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.kind));
    EXPECT_EQ(readableErrorMsg(c.text, c.kind), c.want);
  }
}

TEST(WithUsage, AddsUsageToUsageErrorsOnly) {
  cli::Command root;
  root.use = "zvelkctl <command>";
  auto child = std::make_unique<cli::Command>();
  child->use = "reg <app>";
  child->shortText = "Create an velk app within your Tolva account.";
  // Taken before the move, which leaves `child` null; from then on the tree owns the command.
  cli::Command& reg = *child;
  root.addCommand(std::move(child));

  EXPECT_EQ(
      withUsage(usageError("Missing velk app name, run `zvelkctl list` to find one."), reg).text(),
      "Missing velk app name, run `zvelkctl list` to find one.\nSee 'zvelkctl reg "
      "--help'.\n\nUsage:  zvelkctl reg <app>\n\nCreate an velk app within your Tolva "
      "account.");

  // get() compares identity, not text: these errors must come back as the very same object, and
  // the empty Error must stay empty.
  for (util::Error e :
       {localError("x"), remoteError("id", "y"), util::Error::plain("z"), util::Error()}) {
    EXPECT_EQ(withUsage(e, reg).get(), e.get());
  }
}

}  // namespace
}  // namespace cmdkit
