// The run's context: what it reads once and what it makes from it.

#include "cmdkit/run_context.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "upload/conf.h"
#include "util/files.h"
#include "util/temp_file.h"

namespace cmdkit {
namespace {

// A hosts file holding `json`, removed with the test.
class HostsFile {
 public:
  explicit HostsFile(const std::string& json) : file_(make(json)) {}
  const std::string& path() const { return file_.path(); }

 private:
  static util::TempFile make(const std::string& json) {
    const std::string prefix = util::tempDir() + "zv-hosts-";
    auto tmp = util::TempFile::create(prefix, prefix + "*");
    EXPECT_TRUE(tmp.ok()) << tmp.error().text();
    EXPECT_EQ(util::writeAll(tmp.value().fd(), json), 0);
    return std::move(tmp).value();
  }
  util::TempFile file_;
};

TEST(RunContextTest, TheHostsFileIsReadOnceForEveryUse) {
  HostsFile file(R"({"velkhub":"http://hub.test/v1/velk","up":"http://up.test"})");
  RunContext ctx(Hosts{true, file.path()});
  auto table = ctx.hostTable();
  ASSERT_TRUE(table.ok()) << table.error().text();
  EXPECT_EQ(table.value()->at("velkhub"), "http://hub.test/v1/velk");
  // Gone (as a pipe's data is once read): the environment and the upload
  // endpoint still come from the table read.
  std::remove(file.path().c_str());
  auto env = ctx.GetVelkEnv();
  ASSERT_TRUE(env.ok()) << env.error().text();
  EXPECT_EQ(env.value()->Mode, auth::EnvMode::HostsFile);
  EXPECT_EQ(env.value()->Vars.at("up"), "http://up.test");
  EXPECT_EQ(ctx.GetVelkEnv().value(), env.value());
  auto up = ctx.uploadEndpoint();
  ASSERT_TRUE(up.ok()) << up.error().text();
  EXPECT_EQ(up.value(), "http://up.test");
}

TEST(RunContextTest, UploadEndpointByTheRootsOptions) {
  HostsFile noUp(R"({"velkhub":"http://hub.test/v1/velk"})");
  // Without --local the deployment's UP_HOST, whatever the table holds.
  EXPECT_EQ(RunContext(Hosts{false, noUp.path()}).uploadEndpoint().value(), upload::UP_HOST());
  auto missing = RunContext(Hosts{true, noUp.path()}).uploadEndpoint();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "up service not found!");
  EXPECT_EQ(RunContext(Hosts{true, ""}).uploadEndpoint().value(), "http://127.0.0.1:11200");
}

TEST(RunContextTest, ModeOfTheRootsOptions) {
  EXPECT_EQ(envModeOf(Hosts{false, ""}), auth::EnvMode::Default);
  EXPECT_EQ(envModeOf(Hosts{true, ""}), auth::EnvMode::Loopback);
  // A hosts file wins over --local.
  EXPECT_EQ(envModeOf(Hosts{true, "h.json"}), auth::EnvMode::HostsFile);
}

TEST(RunContextTest, EachSessionIsMadeOnceOnFirstUse) {
  int hubs = 0;
  int logs = 0;
  ClientMakers makers{[&](RunContext&) -> util::Result<hub::Client> {
                        ++hubs;
                        return hub::Client{};
                      },
                      [&](RunContext&) -> util::Result<hub::Client> {
                        ++logs;
                        return util::Error::plain("no log service");
                      }};
  RunContext ctx(Hosts{}, makers);
  EXPECT_EQ(hubs, 0);
  auto a = ctx.hubSession();
  auto b = ctx.hubSession();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(&a.value().client, &b.value().client);
  EXPECT_EQ(&a.value().xl, &ctx.xl());
  EXPECT_EQ(hubs, 1);
  // A failure is kept too: the maker (a login prompt, a hint) runs once.
  EXPECT_EQ(ctx.logSession().error().text(), "no log service");
  EXPECT_EQ(ctx.logSession().error().text(), "no log service");
  EXPECT_EQ(logs, 1);
}

}  // namespace
}  // namespace cmdkit
