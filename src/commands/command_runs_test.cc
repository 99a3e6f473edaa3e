// Commands run in-process, as the entry point runs them, with the hub and the
// log service behind a fake transport: which checks come before the login,
// and what a few commands send and print.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdkit/errdef.h"
#include "cmdkit/run_context.h"
#include "commands/root.h"
#include "http/fake_transport.h"
#include "rpc/client.h"
#include "util/console.h"

namespace commands {

using namespace cmdkit;

namespace {

// Standard input holding `text`.
class TextInput : public util::Input {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  // Text after the last newline comes back together with Eof, so a caller must look at `line` even
  // then. "a\nb" gives "a" with Newline, "b" with Eof, then an empty line with Eof.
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
  size_t pos_ = 0;
};

// Each test gets a console, a fake transport and a list of opened sessions of its own. A test
// queues its replies, calls run(), then looks at the error, the output, the sessions and the
// requests.
class CommandRun : public ::testing::Test {
 protected:
  // saved_in_ has its initializer run before this body, so it holds the input from before the
  // test.
  CommandRun() {
    util::console().out = &out;
    util::console().in = &in;
  }
  // The console keeps plain pointers to `out` and `in`, so they are put back here, before those
  // members are destroyed.
  ~CommandRun() override {
    util::console().out = &util::stdoutOutput();
    util::console().in = saved_in_;
  }

  // Runs the tool's command line `args` on a tree of its own, whose runs get
  // a context with clients over the fake transport.
  util::Error run(const std::vector<std::string>& args) {
    std::unique_ptr<RootCommand> root = newRootCmd();
    // Called when the command line is run; copying `h` lets a test see which hosts the flags
    // produced after the tree is gone.
    root->newContext = [this](const Hosts& h) {
      hosts = h;
      return std::make_unique<RunContext>(
          h, ClientMakers{[this](RunContext&) { return open("hub", "http://hub.test"); },
                          [this](RunContext&) { return open("log", "http://log.test"); }});
    };
    util::StringOutput help;
    return root->execute(args, help, help);
  }

  // Queues one JSON reply. Replies are used up in the order of the requests, so they must be
  // queued before the run that needs them.
  void reply(int status, std::string json) {
    http::testing::FakeReply r;
    r.status = status;
    r.header.emplace_back("Content-Type", "application/json");
    r.body = std::move(json);
    fake->push(std::move(r));
  }

  // Shared with the client of each session, so requests from hub and log sessions end up in one
  // list.
  std::shared_ptr<http::testing::FakeTransport> fake =
      std::make_shared<http::testing::FakeTransport>();
  std::vector<std::string> opened;  ///< the sessions opened, in order
  Hosts hosts;                      ///< of the last run's context
  util::StringOutput out;
  TextInput in{""};

 private:
  // Stands in for the login: it records which kind of session was asked for and cannot fail. The
  // two host names let a test tell from a URL which service was called.
  util::Result<hub::Client> open(const std::string& what, const std::string& host) {
    opened.push_back(what);
    hub::Client client;
    client.Host = host;
    client.Conn = rpc::Client(http::Client(fake));
    return client;
  }

  util::Input* saved_in_ = util::console().in;
};

const std::string kMissingApp = "Missing velk app name, run `zvelkctl list` to find one.";
const std::string kMoreThanOne = "More than one velk apps provided, only one at a time.";

// The first check that fails, and whether the login (the session) came
// before it. No case sends a request.
TEST_F(CommandRun, FirstChecksAndTheLogin) {
  // One command line and the first error it must give. An empty `open` means that the check failed
  // before a session was opened.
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
    cases.push_back({{name}, kMissingApp, true, ""});
    // An invalid name is not a usage error, so here the message must be the whole text.
    cases.push_back({{name, ".."},
                     "Invalid velk app name '..': an app name cannot be empty, '.' or '..'.",
                     false,
                     ""});
  }
  cases.push_back({{"pushimage"}, kMissingApp, true, "hub"});
  cases.push_back({{"pushimage", "app"},
                   "Missing docker image name, run `docker images` to find one.",
                   true,
                   "hub"});
  // The image name is given, so the empty app name is the one thing wrong.
  cases.push_back({{"pushimage", "", "img"},
                   "Invalid velk app name '': an app name cannot be empty, '.' or '..'.",
                   false,
                   "hub"});
  // A second name stops these before the login. chver is not among them: it counts its names
  // itself, after the login.
  for (const char* name : {"build", "buildlog", "env", "log", "resize", "restart", "start", "state",
                           "stop", "upgrade"}) {
    cases.push_back({{name, "a", "b"}, kMoreThanOne, true, ""});
  }
  // Only the first app name is checked where the rest are the command's.
  cases.push_back({{"chver", "a", ".", "-c", "2"},
                   "Please provide one velk app in order to change its version.",
                   true,
                   "hub"});
  // The second name "." would be invalid as an app name, yet the error is about the description:
  // the rest is not checked.
  cases.push_back({{"chdesc", "a", "."},
                   "Missing description to update, please provide it with -d/--description flag.",
                   true,
                   ""});
  cases.push_back({{"chmode", "a", "-m", "3"},
                   "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: "
                   "public\n1: protected\n2: private\n",
                   true,
                   ""});
  // The "-1" is taken as the value of -n, not as another flag; 0 would pass, as the message says.
  cases.push_back({{"resize", "a", "-n", "-1"},
                   "The number of instances should be larger than or equal to 0, 0 means to "
                   "remove all running instances of this velk app.",
                   true,
                   ""});
  // `in` is empty in this test, so the first read gives Eof with no text and the menu is not shown
  // again.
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
  cases.push_back({{"buildlog", "a", "-v", "-2"},
                   "Invalid version number. Version number should be larger than 0.",
                   true,
                   "hub"});
  cases.push_back({{"log", "a", "-b"},
                   "Invalid version provided, please provide a version number with -v/--version.",
                   true,
                   "hub"});
  cases.push_back({{"log", "a", "-b", "-v", "-1"},
                   "Invalid version number. Version number should be larger than 0.",
                   true,
                   "hub"});
  cases.push_back({{"start", "a", "-i", "-1"},
                   "Index of instance invalid, it should be larger than 0.",
                   true,
                   "hub"});
  cases.push_back({{"state", "a", "-r", "5:2"},
                   "Start index cannot be larger than end index, please switch them.",
                   true,
                   "hub"});
  cases.push_back({{"version", "a", "-c"},
                   "Invalid version provided, please provide a version number with -v/--version.",
                   true,
                   "hub"});
  // The same message as chver's, but without the usage pointer after it.
  cases.push_back({{"version", "a", "b", "-r", "-v", "1"},
                   "Please provide one velk app in order to change its version.",
                   false,
                   "hub"});
  cases.push_back({{"env", "a", "-s"},
                   "No variable pair found, please supply it with -v/--variable flag.",
                   false,
                   "hub"});

  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) {
      line += " " + a;
    }
    SCOPED_TRACE(line);
    // The cases share one fixture, so sessions of the case before must not count for this one.
    opened.clear();
    util::Error err = run(c.args);
    // Ends the whole test, not just this case, since the lines below need an error to read.
    ASSERT_TRUE(err);
    std::string want = c.message;
    if (c.usage) {
      want += "\nSee 'zvelkctl " + c.args[0] + " --help'.";
    }
    // For a usage error only the beginning is compared, because the command's usage follows. Other
    // errors are compared whole below, so a usage text added to one of them fails the case.
    EXPECT_EQ(err.text().substr(0, want.size()), want);
    if (!c.usage) {
      EXPECT_EQ(err.text(), want);
    }
    // An empty `open` has to become an empty list; a list holding one empty string would not
    // match.
    EXPECT_EQ(opened,
              c.open.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.open});
  }
  // Nothing clears the requests in the loop, so one look covers all the cases.
  EXPECT_TRUE(fake->requests.empty());
}

TEST_F(CommandRun, HostsComeFromTheRootsFlags) {
  reply(200, R"(["one"])");
  // One flag stands before the command's name and one after it; both must reach the hosts.
  ASSERT_FALSE(run({"--config", "hosts.json", "list", "--local"}));
  EXPECT_TRUE(hosts.local);
  EXPECT_EQ(hosts.hostsConfigFile, "hosts.json");
  EXPECT_EQ(out.str(), "one\n");

  // Each tree has flag values of its own.
  reply(200, "[]");
  // If the flag values outlived their tree, --local and hosts.json from the first run would show
  // up here.
  ASSERT_FALSE(run({"list"}));
  EXPECT_FALSE(hosts.local);
  EXPECT_EQ(hosts.hostsConfigFile, "");
}

TEST_F(CommandRun, LogAsksTheLogServiceOrTheHub) {
  // Built by hand because reply() would mark the body as JSON, and the log is plain text.
  http::testing::FakeReply text;
  text.body = "line 1";
  fake->push(text);
  ASSERT_FALSE(run({"log", "app", "-s", "201410261411", "-d", "10m"}));
  EXPECT_EQ(opened, std::vector<std::string>{"log"});
  ASSERT_EQ(fake->requests.size(), 1u);
  // rfind from position 0 can match only at the start, so this tests the URL's prefix.
  EXPECT_EQ(fake->requests[0].url.rfind("http://log.test/", 0), 0u) << fake->requests[0].url;
  // The body has no newline at its end; the command adds it.
  EXPECT_EQ(out.str(), "line 1\n");

  opened.clear();
  reply(404, R"({"error":"uapp not found"})");
  util::Error err = run({"log", "app", "-b", "-v", "2"});
  ASSERT_TRUE(err);
  // The hub's "uapp not found" is replaced by a text chosen for this command; a failed stop words
  // the same error differently.
  EXPECT_EQ(err.as<VelkCliError>()->Message,
            "Retrieve build log failed: Velk app does not exist, run `zvelkctl list` to list all "
            "of velk apps.");
  EXPECT_EQ(opened, std::vector<std::string>{"hub"});
  // The requests were not cleared, so the log service's request is still at index 0 and the hub's
  // is at index 1.
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[1].url.rfind("http://hub.test/", 0), 0u) << fake->requests[1].url;
}

TEST_F(CommandRun, RestartStopsThenStarts) {
  // The first reply answers the stop and the second the start.
  reply(200, R"([{"index":3,"state":"Stopped","flavor":"M1C2","version":2}])");
  reply(200, R"([{"index":3,"state":"Starting","flavor":"M1C2","version":2}])");
  ASSERT_FALSE(run({"restart", "app", "-i", "3"}));
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_NE(fake->requests[0].body.find("command=stop"), std::string::npos);
  EXPECT_NE(fake->requests[1].body.find("command=start"), std::string::npos);
  // Only the start's reply is printed; the "Stopped" instance of the first one does not appear.
  EXPECT_EQ(out.str(), "instance 3\tv2\tM1C2\t[state] Starting\n");

  // A failed stop is reported as the stop's, translated, and nothing starts.
  fake->requests.clear();
  reply(400, R"({"error":"uapp not found"})");
  util::Error err = run({"restart", "app", "-i", "3"});
  ASSERT_TRUE(err);
  const auto* e = err.as<VelkCliError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ErrCode, ErrRemote);
  EXPECT_EQ(e->Message,
            "Failed to stop instance of velk app 'app', with error: Velk app not found, to list "
            "all of your velk apps, run `zvelkctl list`.");
  // The one request is the stop; a start would have made it two.
  EXPECT_EQ(fake->requests.size(), 1u);
}

TEST_F(CommandRun, FlavorMenuBeforeTheLogin) {
  in = TextInput("9\n2\n");
  // One reply is enough for two answers: 9 is out of range and only brings the menu back, and 2
  // leads to the single request.
  reply(200, "{}");
  ASSERT_FALSE(run({"chflavor", "app"}));
  const std::string menu =
      "\n0. M0C1   CPU*1   Mem:512M\n1. M1C2   CPU*2   Mem:1G\n2. M2C4   CPU*4   Mem:2G\n3. M4C8  "
      " CPU*8   Mem:4G\n4. M8C12  CPU*12  Mem:8G\n\nPlease choose a flavor index: ";
  // No newline follows the prompt, because the typed answer goes to the input and is not echoed
  // into `out`.
  EXPECT_EQ(out.str(), menu + "Please enter a integer between 0 and 4.\n" + menu + "Succeed.\n");
  ASSERT_EQ(fake->requests.size(), 1u);
  // Index 2 is sent as the flavor's name, M2C4, not as a number.
  EXPECT_EQ(fake->requests[0].url, "http://hub.test/velks/app?flavor=M2C4");
}

}  // namespace
}  // namespace commands
