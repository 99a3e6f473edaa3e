// The run's context: what it reads once and what it makes from it.

#include "cmdkit/run_context.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Sets (or with nullopt unsets) an environment variable for the test's
// lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* was = std::getenv(name)) {
      was_ = was;
    }
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(was_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> was_;
};

TEST(RunContextTest, TheDockerClientComesFromDockerHostReadOnce) {
  ScopedEnv noVerify("DOCKER_TLS_VERIFY", std::nullopt);
  ScopedEnv noCerts("DOCKER_CERT_PATH", std::nullopt);
  struct DockerHostCase {
    std::optional<std::string> host;
    std::string error;  ///< empty: a client is made
  };
  const DockerHostCase cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"unix:///run/podman/podman.sock", ""},
      {"tcp://127.0.0.1", ""},
      {"ftp://h",
       R"(dockerclient.NewClient error: "unsupported docker host ftp://h: only unix:// and tcp:// )"
       R"(are supported")"},
      {"unix://", R"(dockerclient.NewClient error: "no socket path in docker host unix://")"},
      {"tcp://u:pw@h:1",
       R"(dockerclient.NewClient error: "invalid address in docker host tcp://u:***@h:1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("(unset)"));
    ScopedEnv host("DOCKER_HOST", c.host);
    RunContext ctx(Hosts{});
    auto cli = ctx.dockerClient();
    if (c.error.empty()) {
      ASSERT_TRUE(cli.ok()) << cli.error().text();
      // Read once: a later change of the variable makes no second client.
      ScopedEnv changed("DOCKER_HOST", "ftp://later");
      auto again = ctx.dockerClient();
      ASSERT_TRUE(again.ok()) << again.error().text();
      EXPECT_EQ(again.value(), cli.value());
    } else {
      ASSERT_FALSE(cli.ok());
      EXPECT_EQ(cli.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace cmdkit
