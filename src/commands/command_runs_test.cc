// Commands run in-process, as the entry point runs them, with the hub, the
// log service, the build's storage and the Docker daemon behind the one fake
// transport and the run's streams the test's own: which checks come before
// the login, and what a few commands send and print.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "cmdkit/errdef.h"
#include "cmdkit/run_context.h"
#include "commands/root.h"
#include "docker/client.h"
#include "http/fake_transport.h"
#include "rpc/client.h"
#include "upload/conf.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/settings.h"
#include "util/url.h"

namespace commands {

using namespace cmdkit;

namespace {

// Standard input holding `text`.
class TextInput : public util::Input {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  // A last line without a newline comes back together with Eof, so callers must look at the text
  // as well as the result. "9\n2" gives "9" with Newline, "2" with Eof, then an empty line with
  // Eof.
  util::LineEnd readLine(std::string& line) override {
    line.clear();
    if (pos_ == text_.size()) {
      return util::LineEnd::Eof;
    }
    size_t nl = text_.find('\n', pos_);
    if (nl == std::string::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      return util::LineEnd::Eof;
    }
    line = text_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    return util::LineEnd::Newline;
  }

 private:
  std::string text_;
  // Start of the next unread line; it equals text_.size() once all is read, and from then on
  // readLine reports Eof.
  size_t pos_ = 0;
};

// Runs whole command lines against one fake transport, so `fake->requests` shows the order of
// calls across the hub, the log service, the storage and Docker. Replies are queued before the run
// that uses them. The fields outlive a run, so a test that runs several commands clears what it
// compares, or counts on from the earlier entries.
class CommandRun : public ::testing::Test {
 protected:
  // Runs the tool's command line `args` on a tree of its own, whose runs get
  // a context with every client over the one fake transport and the test's
  // streams.
  util::Error run(const std::vector<std::string>& args) {
    // A new tree for each run, so that flag values parsed in one run cannot reach the next.
    std::unique_ptr<RootCommand> root = newRootCmd();
    // Set before execute(), because runCommand calls it with the root's hosts as they stand after
    // the flags were parsed.
    root->newContext = [this](const Hosts& h) {
      // Copied for the test to look at, since the tree that owns `h` is gone when run() returns.
      hosts = h;
      return std::make_unique<RunContext>(
          h, ClientMakers{
                 .hub = [this](RunContext&) { return open("hub", "http://hub.test"); },
                 .logService = [this](RunContext&) { return open("log", "http://log.test"); },
                 .uploadTransport = [this] { return http::TransportPtr(fake); },
                 .docker = [this](RunContext&) -> util::Result<docker::Client> {
                   return docker::Client(fake, "http://docker", kDockerHost, "v1.20",
                                         {{"User-Agent", docker::kUserAgent}});
                 },
                 .console = {&out, &errOut, &in},
             });
    };
    // Help goes to a string of its own, so that `out` holds only what the command itself printed.
    util::StringOutput help;
    return root->execute(args, help, help);
  }

  // Queues a JSON reply for the next request that has none yet; call it before run().
  void reply(int status, std::string json) { fake->push(jsonReply(status, std::move(json))); }

  // Builds a reply without queueing it, for the case tables, which queue theirs just before each
  // run.
  static http::testing::FakeReply jsonReply(int status, std::string json) {
    http::testing::FakeReply r;
    r.status = status;
    r.header.emplace_back("Content-Type", "application/json");
    r.body = std::move(json);
    return r;
  }

  // Shared with the clients of every run, so the requests can still be read after the run's
  // context has been destroyed.
  std::shared_ptr<http::testing::FakeTransport> fake =
      std::make_shared<http::testing::FakeTransport>();
  // Filled even when the command then fails without sending anything, which is how a test sees
  // that a login came before a check.
  std::vector<std::string> opened;  ///< the sessions opened, in order
  Hosts hosts;                      ///< of the last run's context
  util::StringOutput out;
  util::StringOutput errOut;  ///< the run's standard error
  // Empty unless a test replaces it, so a command that reads an answer meets the end of input at
  // once.
  TextInput in{""};
  static constexpr const char* kDockerHost = "unix:///fake/docker.sock";

 private:
  // Takes the place of the login and the client's setup: it notes the name and sends nothing. The
  // differing hosts let a test tell from a URL which service was asked.
  util::Result<hub::Client> open(const std::string& what, const std::string& host) {
    opened.push_back(what);
    hub::Client client;
    client.Host = host;
    client.Conn = rpc::Client(http::Client(fake));
    return client;
  }
};

const std::string kMissingApp = "Missing velk app name, run `zvelkctl list` to find one.";
const std::string kMoreThanOne = "More than one velk apps provided, only one at a time.";

// The first check that fails, and whether the login (the session) came
// before it. No case sends a request.
TEST_F(CommandRun, FirstChecksAndTheLogin) {
  // One command line that must fail, with the error expected and the session, if any, opened by
  // then.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage;        ///< a usage error: the command's usage follows
    std::string open;  ///< the session opened before the check failed
  };
  std::vector<Case> cases;
  // Every command that takes an app name says so before the login, except
  // pushimage, which logs in first.
  for (const char* name :
       {"apply", "build",   "buildlog", "chdesc",  "chflavor", "chmode",    "chver", "env",
        "info",  "log",     "reg",      "resize",  "restart",  "rmversion", "start", "state",
        "stop",  "unapply", "unreg",    "upgrade", "version",  "versions"}) {
    // Without arguments the error carries the usage hint; with ".." the name is there but invalid,
    // and the error stands alone.
    cases.push_back({{name}, kMissingApp, true, ""});
    cases.push_back({{name, ".."},
                     "Invalid velk app name '..': an app name cannot be empty, '.' or '..'.",
                     false,
                     ""});
  }
  // The same error as above but after the hub session, as pushimage checks its names in its own
  // worker and not through the AppRule.
  cases.push_back({{"pushimage"}, kMissingApp, true, "hub"});
  cases.push_back({{"pushimage", "app"},
                   "Missing docker image name, run `docker images` to find one.",
                   true,
                   "hub"});
  cases.push_back({{"pushimage", "", "img"},
                   "Invalid velk app name '': an app name cannot be empty, '.' or '..'.",
                   false,
                   "hub"});
  for (const char* name : {"build", "buildlog", "env", "log", "resize", "restart", "start", "state",
                           "stop", "upgrade"}) {
    // Two names, both valid by themselves, so that only their number can be what is refused.
    cases.push_back({{name, "a", "b"}, kMoreThanOne, true, ""});
  }
  // Only the first app name is checked where the rest are the command's.
  cases.push_back({{"chver", "a", ".", "-c", "2"},
                   "Please provide one velk app in order to change its version.",
                   true,
                   "hub"});
  // The "." in second place would fail as an app name, so this message shows that it was not
  // checked as one.
  cases.push_back({{"chdesc", "a", "."},
                   "Missing description to update, please provide it with -d/--description flag.",
                   true,
                   ""});
  // 3 is the first number above the accepted modes 0 to 2.
  cases.push_back({{"chmode", "a", "-m", "3"},
                   "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: "
                   "public\n1: protected\n2: private\n",
                   true,
                   ""});
  // -1 is the first number below the accepted range; 0 is valid and removes all instances.
  cases.push_back({{"resize", "a", "-n", "-1"},
                   "The number of instances should be larger than or equal to 0, 0 means to "
                   "remove all running instances of this velk app.",
                   true,
                   ""});
  // The fixture's input is empty, so the first read gives Eof with no text and the menu gives up
  // instead of asking again. No session is expected, because the menu comes before it.
  cases.push_back(
      {{"chflavor", "a"}, "No flavor index could be read from standard input.", false, ""});
  // Checks that come after the login.
  cases.push_back({{"chver", "a"},
                   "Please provide a version number to switch to by -c/--change.",
                   true,
                   "hub"});
  cases.push_back({{"buildlog", "a"},
                   "You did not provide a version number or the version number is invalid.",
                   true,
                   "hub"});
  // A negative number gets a message of its own, different from the one for a missing version in
  // the case before.
  cases.push_back({{"buildlog", "a", "-v", "-2"},
                   "Invalid version number. Version number should be larger than 0.",
                   true,
                   "hub"});
  cases.push_back({{"log", "a", "-b"},
                   "Invalid version provided, please provide a version number with -v/--version.",
                   true,
                   "hub"});
  // Differs from the case before only in the version: -1 given on the command line is not taken
  // for a missing one.
  cases.push_back({{"log", "a", "-b", "-v", "-1"},
                   "Invalid version number. Version number should be larger than 0.",
                   true,
                   "hub"});
  cases.push_back({{"start", "a", "-i", "-1"},
                   "Index of instance invalid, it should be larger than 0.",
                   true,
                   "hub"});
  // Each bound is fine alone; only their order, 5 before 2, is wrong.
  cases.push_back({{"state", "a", "-r", "5:2"},
                   "Start index cannot be larger than end index, please switch them.",
                   true,
                   "hub"});
  cases.push_back({{"version", "a", "-c"},
                   "Invalid version provided, please provide a version number with -v/--version.",
                   true,
                   "hub"});
  // The text is the one chver gives for two apps, but here it comes without the usage hint.
  cases.push_back({{"version", "a", "b", "-r", "-v", "1"},
                   "Please provide one velk app in order to change its version.",
                   false,
                   "hub"});
  cases.push_back({{"env", "a", "-s"},
                   "No variable pair found, please supply it with -v/--variable flag.",
                   false,
                   "hub"});

  for (const auto& c : cases) {
    // Names the failing case in the test's output, for example " chver a . -c 2".
    std::string line;
    for (const auto& a : c.args) {
      line += " " + a;
    }
    SCOPED_TRACE(line);
    // The fixture is shared by all cases, so without this the sessions of earlier cases would be
    // compared too.
    opened.clear();
    util::Error err = run(c.args);
    ASSERT_TRUE(err);
    std::string want = c.message;
    if (c.usage) {
      // The hint names the command by its first argument: for chver it is "See 'zvelkctl chver
      // --help'.".
      want += "\nSee 'zvelkctl " + c.args[0] + " --help'.";
    }
    // Only the beginning is compared, so a usage error may have more text after the hint. A text
    // shorter than `want` makes substr return less, which fails the comparison without throwing.
    EXPECT_EQ(err.text().substr(0, want.size()), want);
    if (!c.usage) {
      // Other errors must match to the end, so a usage hint added by mistake is noticed.
      EXPECT_EQ(err.text(), want);
    }
    // Compares the whole list: a second session, or one where none is expected, fails the case.
    EXPECT_EQ(opened,
              c.open.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.open});
  }
  // Checked once after the loop, as no case clears the requests: opening a session alone must not
  // send anything.
  EXPECT_TRUE(fake->requests.empty());
}

TEST_F(CommandRun, HostsComeFromTheRootsFlags) {
  reply(200, R"(["one"])");
  // One flag stands before the command and one after it; both must reach the root's Hosts.
  ASSERT_FALSE(run({"--config", "hosts.json", "list", "--local"}));
  EXPECT_TRUE(hosts.local);
  EXPECT_EQ(hosts.hostsConfigFile, "hosts.json");
  EXPECT_EQ(out.str(), "one\n");

  // Each tree has flag values of its own.
  reply(200, "[]");
  // Were the values shared between trees, this run without flags would still see "hosts.json" and
  // --local from the run above.
  ASSERT_FALSE(run({"list"}));
  EXPECT_FALSE(hosts.local);
  EXPECT_EQ(hosts.hostsConfigFile, "");
}

// The same command goes to two services: without -b to the log service, with -b to the hub for the
// build log.
TEST_F(CommandRun, LogAsksTheLogServiceOrTheHub) {
  http::testing::FakeReply text;
  text.body = "line 1";
  fake->push(text);
  ASSERT_FALSE(run({"log", "app", "-s", "201410261411", "-d", "10m"}));
  EXPECT_EQ(opened, std::vector<std::string>{"log"});
  ASSERT_EQ(fake->requests.size(), 1u);
  // rfind from position 0 can match only at the start, so this tests that the URL begins with the
  // log service's host.
  EXPECT_EQ(fake->requests[0].url.rfind("http://log.test/", 0), 0u) << fake->requests[0].url;
  // The reply ends without a newline, so the one expected here is added by the command.
  EXPECT_EQ(out.str(), "line 1\n");

  // Only the sessions are cleared; the first request stays in the list, which is why the hub's is
  // looked for at index 1 below.
  opened.clear();
  reply(404, R"({"error":"uapp not found"})");
  util::Error err = run({"log", "app", "-b", "-v", "2"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.as<VelkCliError>()->Message,
            "Retrieve build log failed: Velk app does not exist, run `zvelkctl list` to list all "
            "of velk apps.");
  EXPECT_EQ(opened, std::vector<std::string>{"hub"});
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[1].url.rfind("http://hub.test/", 0), 0u) << fake->requests[1].url;
}

TEST_F(CommandRun, RestartStopsThenStarts) {
  // The replies are used in order: this one answers the stop, the next one the start.
  reply(200, R"([{"index":3,"state":"Stopped","flavor":"M1C2","version":2}])");
  reply(200, R"([{"index":3,"state":"Starting","flavor":"M1C2","version":2}])");
  ASSERT_FALSE(run({"restart", "app", "-i", "3"}));
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_NE(fake->requests[0].body.find("command=stop"), std::string::npos);
  EXPECT_NE(fake->requests[1].body.find("command=start"), std::string::npos);
  // Only the start's reply is printed: the "Stopped" state from the first reply must not show up.
  EXPECT_EQ(out.str(), "instance 3\tv2\tM1C2\t[state] Starting\n");

  // A failed stop is reported as the stop's, translated, and nothing starts.
  fake->requests.clear();
  // A single reply for the stop; a start sent in spite of the failure would show as a second
  // request in the count below.
  reply(400, R"({"error":"uapp not found"})");
  util::Error err = run({"restart", "app", "-i", "3"});
  ASSERT_TRUE(err);
  const auto* e = err.as<VelkCliError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ErrCode, ErrRemote);
  EXPECT_EQ(e->Message,
            "Failed to stop instance of velk app 'app', with error: Velk app not found, to list "
            "all of your velk apps, run `zvelkctl list`.");
  EXPECT_EQ(fake->requests.size(), 1u);
}

TEST_F(CommandRun, FlavorMenuBeforeTheLogin) {
  in = TextInput("9\n2\n");
  // Answers the flavor change, the only request expected, as the menu itself needs none.
  reply(200, "{}");
  ASSERT_FALSE(run({"chflavor", "app"}));
  const std::string menu =
      "\n0. M0C1   CPU*1   Mem:512M\n1. M1C2   CPU*2   Mem:1G\n2. M2C4   CPU*4   Mem:2G\n3. M4C8  "
      " CPU*8   Mem:4G\n4. M8C12  CPU*12  Mem:8G\n\nPlease choose a flavor index: ";
  // "9" lies outside 0 to 4, so the hint and the whole menu come again; "2" is then accepted and
  // the command goes on to its request.
  EXPECT_EQ(out.str(), menu + "Please enter a integer between 0 and 4.\n" + menu + "Succeed.\n");
  ASSERT_EQ(fake->requests.size(), 1u);
  // The hub gets the flavor's name and not the index: answer 2 becomes M2C4.
  EXPECT_EQ(fake->requests[0].url, "http://hub.test/velks/app?flavor=M2C4");
}

// A folder to build, with a velk.yaml and one more file; removed with the
// test.
class AppFolder {
 public:
  AppFolder() {
    std::string tmpl = util::tempDir() + "zv-app-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so it needs writable data, and the path is
    // copied only afterwards.
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
    for (const char* name : {"velk.yaml", "main.py"}) {
      auto fd = util::openFile(path_ + "/" + name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      EXPECT_TRUE(fd.ok()) << fd.error().text();
      // Each file holds its own name after "of ", so the upload test can tell a file's content
      // from its entry name in the archive.
      EXPECT_EQ(util::writeAll(fd.value().get(), std::string("of ") + name + "\n"), 0);
    }
  }
  // A copy would remove the folder when it goes away, while the original still uses it.
  AppFolder(const AppFolder&) = delete;
  AppFolder& operator=(const AppFolder&) = delete;
  ~AppFolder() {
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The upload token the hub hands out for `key`.
std::string uploadToken(const std::string& key) {
  // Three parts joined by colons, the last one URL-safe base64 of a JSON object whose scope is the
  // bucket and the key. For "builds/app.tar" the scope is "bucket:builds/app.tar", from which the
  // build has to get the key back.
  return "ak:sig:" + util::base64Encode(R"({"scope":"bucket:)" + key + R"("})", util::Base64::Url);
}

// A form field as the multipart body carries it.
std::string formField(const std::string& name, const std::string& value) {
  // The empty line ends the part's headers and the final line break ends the value, so a search
  // for this text finds only a field with exactly this value and no further headers.
  return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// build's upload goes through the context's upload client, to the one fake
// transport: what it sends, and what each failure says.
TEST_F(CommandRun, BuildUploadsTheArchiveThroughTheRunsClient) {
  // One folder serves all cases, as a build only reads it.
  AppFolder app;
  const std::string token = uploadToken("builds/app.tar");
  const std::string hubUrl = "http://hub.test/velks/app/new";
  const std::string created = "Tar file been created, now uploading...\n";
  // The number of entries in `up` is also the number of upload requests expected, so a case
  // without any must fail before the upload.
  struct BuildUploadCase {
    std::string name;
    std::string buildToken;                    ///< in the hub's reply
    std::vector<http::testing::FakeReply> up;  ///< the upload's replies
    std::string error;                         ///< empty: the build succeeds
    int code;                                  ///< the error's code
    std::string out;                           ///< all the run printed
  };
  // The build prints the console's URL through redactUrl, while this expects it as it is set, so
  // the setting must be one that redactUrl leaves unchanged.
  const std::string succeeded =
      "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress and "
      "all of its versions as well.\nYou can also see the build progress via " +
      util::settings::consoleUrl() + ".\n";
  // The "created" line comes out before the upload starts, so failed uploads show it too. The
  // token without a key fails before the archive is made, and nothing is printed.
  const BuildUploadCase cases[] = {
      {"stored",
       token,
       {http::testing::replyWith(200, R"({"key":"builds/app.tar"})")},
       "",
       0,
       created + succeeded},
      {"refused by the storage, translated",
       token,
       {jsonReply(401, R"({"error":"bad token"})")},
       "Failed to upload tar file with error: Please login with username/password or access "
       "key/secret key first.",
       ErrRemote,
       created},
      {"a storage error without JSON",
       token,
       {http::testing::replyWith(500, "disk full")},
       "Failed to upload tar file with error: Internal Server Error",
       ErrRemote,
       created},
      {"storage unreachable",
       token,
       {http::testing::failingWith(util::Error::plain("connection refused"))},
       "Failed to upload tar file with error: Post \"" + upload::UP_HOST() +
           "\": connection refused",
       ErrRemote,
       created},
      {"token without a key",
       "not-a-token",
       {},
       "Failed to parse upload key: invalid token",
       ErrLocal,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    // Cleared so that index 0 is this case's hub call and index 1 its upload.
    fake->requests.clear();
    // The hub's reply is queued before the upload's, in the order the build asks for them.
    reply(200, R"({"token":")" + c.buildToken + R"("})");
    for (const auto& r : c.up) {
      fake->push(r);
    }
    util::Error err = run({"build", "app", "-f", app.path(), "-d", "first"});
    EXPECT_EQ(out.str(), c.out);
    // One hub call and one request per upload reply, so a failed upload must not be tried again.
    // The assertion also guards the indexing below.
    ASSERT_EQ(fake->requests.size(), 1 + c.up.size());
    EXPECT_EQ(fake->requests[0].method + " " + fake->requests[0].url, "GET " + hubUrl);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
    } else {
      ASSERT_TRUE(err);
      const auto* e = err.as<VelkCliError>();
      ASSERT_NE(e, nullptr) << err.text();
      EXPECT_EQ(e->Message, c.error);
      EXPECT_EQ(e->ErrCode, c.code);
      if (c.code == ErrRemote) {
        // The request id in an upload error is the one sent to the hub, because both calls use the
        // run's one logger.
        EXPECT_EQ(e->ReqId, fake->requests[0].header.get("X-Reqid"));
      }
    }
    // Without an upload there is no second request to look at.
    if (c.up.empty()) {
      continue;
    }
    // The upload: to the deployment's endpoint, with the context's User-Agent,
    // the token, the key and the description, and the archive of the folder.
    const http::testing::SeenRequest& up = fake->requests[1];
    EXPECT_EQ(up.method + " " + up.url, "POST " + upload::UP_HOST());
    EXPECT_EQ(up.header.get("User-Agent"), upload::userAgentFor(""));
    EXPECT_NE(up.body.find(formField("token", token)), std::string::npos);
    EXPECT_NE(up.body.find(formField("key", "builds/app.tar")), std::string::npos);
    EXPECT_NE(up.body.find(formField("x:desc", "first")), std::string::npos);
    // The body is searched for names and contents as plain bytes, which works as long as the
    // archive is sent uncompressed.
    for (const char* entry : {"velk.yaml", "of velk.yaml\n", "main.py", "of main.py\n"}) {
      EXPECT_NE(up.body.find(entry), std::string::npos) << entry;
    }
  }
}

// pushimage's hub calls and its Docker client's go to the one fake
// transport: the requests in order, what the run prints, and that the hub
// hears how the push ended.
TEST_F(CommandRun, PushimageTalksToTheHubAndTheRunsDockerClient) {
  using http::testing::FakeReply;
  using http::testing::replyWith;
  // The registry's host has a port, so the name holds two colons and only the last one starts the
  // tag.
  const std::string target = "registry.test:5000/velk/app:v2";
  // update_state asks for a report on how the push ended; the second case leaves it out and
  // expects no state call.
  const std::string pushed = R"({"token":"regtok","image_name":")" + target +
                             R"(","registry_address":"registry.test:5000","update_state":true})";
  const std::string hubPush = "POST http://hub.test/velks/app/dockerimage";
  const std::string hubState = "POST http://hub.test/velks/dockerimage/state";
  const std::string list = "GET http://docker/v1.20/images/json?filter=myimg%3A1";
  // Asked before tagging: if the daemon already has an image of the hub's name, tagging and the
  // later removal would affect that image.
  const std::string taken =
      "GET http://docker/v1.20/images/json?filter=registry.test%3A5000%2Fvelk%2Fapp%3Av2";
  const FakeReply none = jsonReply(200, "[]");
  // The target split at its last colon: repo "registry.test:5000/velk/app", escaped in the query,
  // and tag "v2".
  const std::string tag =
      "POST "
      "http://docker/v1.20/images/sha256:abc/tag?repo=registry.test%3A5000%2Fvelk%2Fapp&tag=v2";
  const std::string push =
      "POST http://docker/v1.20/images/registry.test:5000/velk/app/push?tag=v2";
  // Removes only the extra name given for the push, by name and tag; the user's own "myimg:1" is a
  // different name for the same image.
  const std::string remove =
      "DELETE http://docker/v1.20/images/registry.test:5000/velk/app:v2?noprune=1";
  const FakeReply oneImage = jsonReply(200, R"([{"Id":"sha256:abc","RepoTags":["myimg:1"]}])");
  // The daemon's progress is one JSON object a line; an object with an id is shown with the id in
  // front, one without it by its status alone.
  const FakeReply progress = replyWith(
      200,
      "{\"status\":\"Pushing\",\"id\":\"l1\"}\n{\"status\":\"v2: digest: sha256:1 size: 1\"}\n");
  const std::string shown = "l1: Pushing\nv2: digest: sha256:1 size: 1\n";
  // The elapsed time differs from run to run, so the success line is compared by its beginning and
  // its end.
  const std::string succeeded = "Push image succeed, total time elapsed ";
  const std::string latest = ", run `zvelkctl version <app>` to view the latest version.\n";
  struct PushCase {
    std::string name;
    std::string image;
    std::vector<FakeReply> replies;  ///< the hub's and the daemon's, in order
    std::vector<std::string> requests;
    std::string error;         ///< empty: the push succeeds; {reqid}: the run's request id
    std::string out;           ///< what the run printed before the success line, if any
    std::string stateSuccess;  ///< push_success the hub is told; empty: not told
    std::string errLine;       ///< a line the run wrote on standard error
  };
  // Each case queues one reply per expected request, so none is left over for the next. Where the
  // hub asked for a report it gets one on every outcome, always as the last call. The extra tag is
  // removed after a refused push too, but not when the run stops before tagging. A removal that
  // fails only adds a line on standard error: the push still counts as a success.
  const PushCase cases[] = {
      {"pushed",
       "myimg:1",
       {jsonReply(200, pushed), oneImage, none, replyWith(201, ""), progress, jsonReply(200, "[]"),
        jsonReply(200, "{}")},
       {hubPush, list, taken, tag, push, remove, hubState},
       "",
       shown,
       "true",
       ""},
      {"pushed, the hub wants no word of it",
       "myimg:1",
       {jsonReply(200, R"({"token":"regtok","image_name":")" + target +
                           R"(","registry_address":"registry.test:5000"})"),
        oneImage, none, replyWith(201, ""), progress, jsonReply(200, "[]")},
       {hubPush, list, taken, tag, push, remove},
       "",
       shown,
       "",
       ""},
      {"the hub refuses",
       "myimg:1",
       {jsonReply(404, R"({"error":"not found"})")},
       {hubPush},
       "Push image: The velk app does not exist, run `zvelkctl list` to list all of your velk "
       "apps.\nRequest ID: {reqid}",
       "",
       "",
       ""},
      {"no such image",
       "nope",
       {jsonReply(200, pushed), jsonReply(200, "[]"), jsonReply(200, "{}")},
       {hubPush, "GET http://docker/v1.20/images/json?filter=nope%3Alatest", hubState},
       "Invalid docker image name \"nope:latest\" , run `docker images` to find one.",
       "",
       "false",
       ""},
      {"two images match",
       "myimg:1",
       {jsonReply(200, pushed), jsonReply(200, R"([{"Id":"sha256:abc"},{"Id":"sha256:def"}])"),
        jsonReply(200, "{}")},
       {hubPush, list, hubState},
       "More than one docker images matched, please specify the docker image name with tag, for "
       "example 'ubuntu:14.04'",
       "",
       "false",
       ""},
      {"daemon unreachable",
       "myimg:1",
       {jsonReply(200, pushed),
        http::testing::failingWith(util::Error::plain("connection refused")), jsonReply(200, "{}")},
       {hubPush, list, hubState},
       "Get /v1.20/images/json?filter=myimg%3A1 on unix:///fake/docker.sock: connection refused",
       "",
       "false",
       ""},
      {"the registry refuses the push",
       "myimg:1",
       {jsonReply(200, pushed), oneImage, none, replyWith(201, ""),
        replyWith(200, R"({"errorDetail":{"message":"denied: no"},"error":"denied: no"})"),
        jsonReply(200, "[]"), jsonReply(200, "{}")},
       {hubPush, list, taken, tag, push, remove, hubState},
       "Image push error: denied: no\n",
       "",
       "false",
       ""},
      {"the hub's name is the daemon's already",
       "myimg:1",
       {jsonReply(200, pushed), oneImage,
        jsonReply(200, R"([{"Id":"sha256:fff","RepoTags":[")" + target + R"("]}])"),
        jsonReply(200, "{}")},
       {hubPush, list, taken, hubState},
       "The image name \"" + target +
           "\" from the hub is already in the Docker daemon; refusing to tag over it and "
           "remove it, nothing was pushed.",
       "",
       "false",
       ""},
      {"the extra tag stays",
       "myimg:1",
       {jsonReply(200, pushed), oneImage, none, replyWith(201, ""), progress,
        jsonReply(409, R"({"message":"conflict: image is in use"})"), jsonReply(200, "{}")},
       {hubPush, list, taken, tag, push, remove, hubState},
       "",
       shown,
       "true",
       "The tagged docker image deleted failed. You could delete the image by ` docker rmi " +
           target + " ` \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    errOut.clear();
    fake->requests.clear();
    for (const auto& r : c.replies) {
      fake->push(r);
    }
    util::Error err = run({"pushimage", "app", c.image});
    std::vector<std::string> seen;
    for (const auto& r : fake->requests) {
      seen.push_back(r.method + " " + r.url);
    }
    // The whole list is compared, so a missing call, an extra one or a changed order fails the
    // case.
    EXPECT_EQ(seen, c.requests);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(out.str().substr(0, c.out.size() + succeeded.size()), c.out + succeeded);
      // Strictly longer than the two fixed parts, so at least one character of elapsed time must
      // stand between them.
      EXPECT_GT(out.str().size(), c.out.size() + succeeded.size() + latest.size());
      // Compares the end of the output. The expectations above do not stop the test, and with
      // shorter output the plain difference of sizes would wrap and substr would throw, hence the
      // min.
      EXPECT_EQ(out.str().substr(out.str().size() - std::min(out.str().size(), latest.size())),
                latest);
    } else {
      ASSERT_TRUE(err);
      std::string want = c.error;
      if (size_t at = want.find("{reqid}"); at != std::string::npos) {
        // 7 is the length of "{reqid}"; the id is known only after the run, so it is taken from
        // the header that the hub's request carried.
        want.replace(at, 7, fake->requests[0].header.get("X-Reqid"));
      }
      EXPECT_EQ(err.text(), want);
      EXPECT_EQ(out.str(), c.out);
    }
    if (!c.stateSuccess.empty()) {
      // The state report is the last request in every case that expects one.
      const std::string& body = fake->requests.back().body;
      EXPECT_NE(body.find("image_name=" + util::queryEscape(target)), std::string::npos) << body;
      EXPECT_NE(body.find("push_success=" + c.stateSuccess), std::string::npos) << body;
    }
    // The registry's credentials go to the daemon, and only there.
    for (const auto& r : fake->requests) {
      // Two truth values that must agree: the header is absent exactly when the request is not the
      // push. For the push both are false, for any other request both are true.
      EXPECT_EQ(r.header.get("X-Registry-Auth").empty(), r.method + " " + r.url != push) << r.url;
    }
    const std::string& said = errOut.str();
    // Only the end is compared, so other text may come before the line. An empty errLine matches
    // any output here, which is why the next check asks for silence in that case.
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), c.errLine.size())), c.errLine);
    if (c.errLine.empty()) {
      EXPECT_EQ(said, "");
    }
  }
}

}  // namespace
}  // namespace commands
