#include "docker/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "docker/auth_config.h"
#include "http/fake_transport.h"
#include "util/base64.h"

namespace docker {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

FakeReply reply(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

const std::string kTooOld =
    "client version 1.20 is too old. Minimum supported API version is 1.24, please upgrade your "
    "client to a newer version";

struct Fixture {
  std::shared_ptr<FakeTransport> t = std::make_shared<FakeTransport>();
  Client cli{t, "http://docker", "unix:///run/d.sock", "v1.20", {{"User-Agent", kUserAgent}}};
  util::Context ctx;

  std::string target(size_t i) const {
    const std::string& url = t->requests.at(i).url;
    return url.substr(std::string("http://docker").size());
  }
};

TEST(DockerClientTest, CallsSendWhatTheDaemonsExpect) {
  Fixture f;
  f.t->push(reply(200, R"([{"Id":"sha256:aa","RepoTags":["tiny:latest"]},{"Id":"sha256:bb"}])"));
  f.t->push(reply(201, ""));
  f.t->push(reply(200, R"({"status":"x"})"));
  f.t->push(reply(200, R"([{"Untagged":"127.0.0.1:5000/ns/app:v1"}])"));

  auto images = f.cli.ImageList(f.ctx, "tiny:latest");
  ASSERT_TRUE(images.ok()) << images.error().text();
  ASSERT_EQ(images.value().size(), 2u);
  EXPECT_EQ(images.value()[0].ID, "sha256:aa");
  EXPECT_EQ(images.value()[0].RepoTags, std::vector<std::string>{"tiny:latest"});
  EXPECT_EQ(images.value()[1].ID, "sha256:bb");

  EXPECT_FALSE(f.cli.ImageTag(f.ctx, "sha256:aa", "127.0.0.1:5000/ns/app:v1"));
  auto stream = f.cli.ImagePush(f.ctx, "127.0.0.1:5000/ns/app:v1", "QUFB", nullptr);
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  EXPECT_EQ(http::readAll(*stream.value()).value(), R"({"status":"x"})");
  EXPECT_FALSE(f.cli.ImageRemove(f.ctx, "127.0.0.1:5000/ns/app:v1"));

  ASSERT_EQ(f.t->requests.size(), 4u);
  const std::pair<std::string, std::string> want[] = {
      {"GET", "/v1.20/images/json?filter=tiny%3Alatest"},
      {"POST", "/v1.20/images/sha256:aa/tag?repo=127.0.0.1%3A5000%2Fns%2Fapp&tag=v1"},
      {"POST", "/v1.20/images/127.0.0.1:5000/ns/app/push?tag=v1"},
      {"DELETE", "/v1.20/images/127.0.0.1:5000/ns/app:v1?noprune=1"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.t->requests[i].method, want[i].first);
    EXPECT_EQ(f.target(i), want[i].second);
    EXPECT_EQ(f.t->requests[i].header.get("User-Agent"), kUserAgent);
    EXPECT_EQ(f.t->requests[i].header.has("X-Registry-Auth"), i == 2);
  }
  EXPECT_EQ(f.t->requests[2].header.get("X-Registry-Auth"), "QUFB");
  for (size_t i : {0, 1, 3}) {
    EXPECT_EQ(f.t->bodies[i]->closes, 1);
  }
}

TEST(DockerClientTest, DaemonErrorsShowTheirMessage) {
  struct Case {
    const char* name;
    FakeReply answer;
    std::string error;
  };
  const Case cases[] = {
      {"plain text", reply(404, "No such image: nonexist:v1\n"),
       "Error response from daemon: No such image: nonexist:v1"},
      {"JSON message",
       reply(404, R"({"cause":"image not known","message":"failed to find image","response":404})"),
       "Error response from daemon: failed to find image"},
      {"JSON without message", reply(500, R"({"cause":"x"})"),
       "Error response from daemon: {\"cause\":\"x\"}"},
      {"empty body", reply(500, ""), "Error response from daemon: 500 Internal Server Error"},
      {"400 that is not about the version", reply(400, R"({"message":"bad parameter"})"),
       "Error response from daemon: bad parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.t->push(c.answer);
    EXPECT_EQ(f.cli.ImageRemove(f.ctx, "x:v1").text(), c.error);
    EXPECT_EQ(f.t->requests.size(), 1u);
    EXPECT_EQ(f.t->bodies.at(0)->closes, 1);
  }
}

TEST(DockerClientTest, RequestsThatGetNoReplyNameTheDaemon) {
  Fixture f;
  FakeReply refused;
  refused.sendError = util::Error::plain("Couldn't connect to server");
  f.t->push(refused);
  EXPECT_EQ(f.cli.ImageList(f.ctx, "tiny:latest").error().text(),
            "Get /v1.20/images/json?filter=tiny%3Alatest on unix:///run/d.sock: Couldn't "
            "connect to server");
  auto sw = std::make_shared<util::CancelSwitch>();
  sw->cancel();
  EXPECT_EQ(f.cli.ImageRemove(util::Context(sw), "a/b:v1").text(),
            "Delete /v1.20/images/a/b:v1?noprune=1 on unix:///run/d.sock: context canceled");
  EXPECT_EQ(f.t->requests.size(), 1u);
}

TEST(DockerClientTest, AnImageListPastItsBoundIsRefused) {
  Fixture f;
  std::string huge = "[";
  while (huge.size() <= (size_t{32} << 20)) {
    huge += R"({"Id":"sha256:aa","RepoTags":["tiny:latest"]},)";
  }
  huge += R"({"Id":"sha256:bb"}])";
  f.t->push(reply(200, huge));
  EXPECT_EQ(f.cli.ImageList(f.ctx, "tiny:latest").error().text(), "reply body larger than 32 MiB");
}

TEST(DockerClientTest, TooOldVersionIsNegotiatedOnce) {
  struct Case {
    const char* name;
    std::string min;
    std::string retried;
  };
  const Case cases[] = {
      {"below 1.41 keeps filter", "1.24", "/v1.24/images/json?filter=tiny%3Alatest"},
      {"from 1.41 on filters", "1.41",
       "/v1.41/images/json?filters=%7B%22reference%22%3A%5B%22tiny%3Alatest%22%5D%7D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.t->push(reply(400, R"({"message":")" + kTooOld + R"("})"));
    f.t->push(reply(200, R"({"ApiVersion":"1.45","MinAPIVersion":")" + c.min + R"("})"));
    f.t->push(reply(200, R"([{"Id":"sha256:aa"}])"));
    f.t->push(reply(201, ""));
    auto images = f.cli.ImageList(f.ctx, "tiny:latest");
    ASSERT_TRUE(images.ok()) << images.error().text();
    EXPECT_EQ(f.cli.version(), c.min);
    EXPECT_FALSE(f.cli.ImageTag(f.ctx, "sha256:aa", "r:t"));
    ASSERT_EQ(f.t->requests.size(), 4u);
    EXPECT_EQ(f.target(0), "/v1.20/images/json?filter=tiny%3Alatest");
    EXPECT_EQ(f.target(1), "/version");
    EXPECT_EQ(f.target(2), c.retried);
    EXPECT_EQ(f.target(3), "/v" + c.min + "/images/sha256:aa/tag?repo=r&tag=t");
  }
}

TEST(DockerClientTest, NegotiationThatCannotHelpKeepsTheDaemonsRefusal) {
  struct Case {
    const char* name;
    FakeReply version;
  };
  const Case cases[] = {
      {"no MinAPIVersion", reply(200, R"({"ApiVersion":"1.45"})")},
      {"MinAPIVersion not newer", reply(200, R"({"MinAPIVersion":"1.12"})")},
      {"malformed MinAPIVersion", reply(200, R"({"MinAPIVersion":"one"})")},
      {"version call fails", reply(500, "boom")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.t->push(reply(400, kTooOld + "\n"));
    f.t->push(c.version);
    EXPECT_EQ(f.cli.ImageList(f.ctx, "tiny:latest").error().text(),
              "Error response from daemon: " + kTooOld);
    EXPECT_EQ(f.t->requests.size(), 2u);
    EXPECT_EQ(f.cli.version(), "1.20");
  }
}

TEST(DockerClientTest, PushRetriesOnceWithThePrivilegeCredentials) {
  Fixture f;
  f.t->push(reply(401, "unauthorized"));
  f.t->push(reply(200, ""));
  int asked = 0;
  auto stream = f.cli.ImagePush(f.ctx, "r/a:v1", "QUFB", [&]() -> util::Result<std::string> {
    ++asked;
    return std::string();
  });
  ASSERT_TRUE(stream.ok()) << stream.error().text();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(f.t->requests.size(), 2u);
  EXPECT_EQ(f.t->requests[0].header.get("X-Registry-Auth"), "QUFB");
  EXPECT_TRUE(f.t->requests[1].header.has("X-Registry-Auth"));
  EXPECT_EQ(f.t->requests[1].header.get("X-Registry-Auth"), "");
  EXPECT_EQ(f.t->bodies[0]->closes, 1);
}

TEST(DockerClientTest, ReferencesAndHostsThatCannotBeUsed) {
  Fixture f;
  EXPECT_EQ(f.cli.ImageTag(f.ctx, "x", "r/a@sha256:00").text(),
            "refusing to use a digest reference as a tag: r/a@sha256:00");
  EXPECT_EQ(f.cli.ImageTag(f.ctx, "x", "r/a:").text(), "invalid reference format: r/a:");
  EXPECT_TRUE(f.t->requests.empty());

  const std::pair<std::string, std::string> hosts[] = {
      {"ssh://me@host",
       "unsupported docker host ssh://me@host: only unix:// and tcp:// are "
       "supported"},
      {"unix://", "no socket path in docker host unix://"},
      {"tcp://", "invalid address in docker host tcp://"},
      // A password is never shown.
      {"tcp://user:secretpw@127.0.0.1:1",
       "invalid address in docker host tcp://user:***@127.0.0.1:1"},
      {"ssh://me:secretpw@host",
       "unsupported docker host ssh://me:***@host: only unix:// and tcp:// are supported"},
      // libcurl would say "Couldn't resolve host name".
      {"unix:///" + std::string(107, 's'),
       "socket path of docker host unix:///" + std::string(107, 's') +
           " is 108 bytes long; a Unix socket address holds at most 107"},
      {"/var/run/docker.sock",
       "unsupported docker host /var/run/docker.sock: only unix:// and "
       "tcp:// are supported"},
  };
  for (const auto& [host, error] : hosts) {
    EXPECT_EQ(Client::New(host, "v1.20", {}).error().text(), error);
  }
  EXPECT_TRUE(Client::New("tcp://127.0.0.1:2375", "v1.20", {}).ok());
  EXPECT_TRUE(Client::New("unix:///" + std::string(106, 's'), "v1.20", {}).ok());
  EXPECT_EQ(Client::New("unix:///x", "1.x", {}).error().text(),
            "malformed Docker API version \"1.x\"");
}

TEST(DockerClientTest, TcpAddressesWithoutAPortGetDockersOwn) {
  struct Case {
    std::string addr;
    bool tls;
    std::string base;
  };
  const Case cases[] = {
      {"127.0.0.1", false, "http://127.0.0.1:2375"},
      {"127.0.0.1", true, "https://127.0.0.1:2376"},
      {"daemon.example:", false, "http://daemon.example:2375"},
      {"daemon.example/", true, "https://daemon.example:2376"},
      {"[::1]", false, "http://[::1]:2375"},
      {"127.0.0.1:1", false, "http://127.0.0.1:1"},
      {"[::1]:4243", true, "https://[::1]:4243"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    util::Result<std::string> base = tcpBaseUrl("tcp://" + c.addr, c.addr, c.tls);
    EXPECT_EQ(base.ok() ? base.value() : base.error().text(), c.base);
  }
}

TEST(DockerClientTest, TlsFilesMustBeRegularFiles) {
  // libcurl would wait on a named pipe for a writer, with no time limit.
  std::string dir = ::testing::TempDir() + "docker_tls_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string pem = dir + "/ca.pem";
  const std::string fifo = dir + "/cert.pem";
  const std::string folder = dir + "/key.pem";
  ASSERT_EQ(::close(::open(pem.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  struct Case {
    TlsSettings tls;
    std::string error;
  };
  const Case cases[] = {
      {{true, true, pem, "", ""}, ""},
      {{true, true, pem, fifo, ""},
       "Docker TLS file cannot be read: open " + fifo + ": not a regular file"},
      {{true, false, "", "", folder},
       "Docker TLS file cannot be read: open " + folder + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto cli = Client::New("tcp://127.0.0.1:2376", "v1.20", {}, c.tls);
    EXPECT_EQ(cli.ok() ? "" : cli.error().text(), c.error);
  }
  // A Unix socket uses no TLS, so its files do not matter.
  EXPECT_TRUE(Client::New("unix:///x", "v1.20", {}, cases[1].tls).ok());
  ::unlink(pem.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(folder.c_str());
  ::rmdir(dir.c_str());
}

TEST(DockerClientTest, AuthConfigIsCompactJsonInUrlSafeBase64) {
  // "?>>?" makes both "+" and "/" in the standard alphabet.
  AuthConfig a{"", "", "tok?>>?\"", "127.0.0.1:5000", "__ZVELKCTL__"};
  std::string enc = encodeAuthConfig(a);
  EXPECT_EQ(enc.find_first_of("+/"), std::string::npos);
  auto dec = util::base64Decode(enc, util::Base64::Url);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec.value(),
            R"({"auth":"","email":"","password":"tok?>>?\"","serveraddress":"127.0.0.1:5000",)"
            R"("username":"__ZVELKCTL__"})");
  EXPECT_NE(util::base64Encode(dec.value()).find_first_of("+/"), std::string::npos);
}

}  // namespace
}  // namespace docker
