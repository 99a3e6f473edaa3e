/*
 * Pins down the exact help texts, the flag and name rules, the suggestions and the lazy making of
 * commands. The earlier tests use a shared sample tree and compare whole texts, so a change of one
 * blank in the layout fails them. The later ones use a tree of stubs whose setup functions log
 * their names, which shows when each setup runs and that it runs once. That log and the bound flag
 * value are static, so constructing a new stub tree resets them for the trees that follow.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include "cli/test_tree.h"
#include "util/output.h"

namespace cli {
namespace {

using testing::TestTree;

// The generated help command is part of this tree but appears in no group, because isAvailable()
// is false for it.
TEST(CommandTest, RootHelpText) {
  TestTree t;
  EXPECT_EQ(t.root->helpText(), R"(Tool does things.
  Second line.

Usage:
  tool <command> [flags]
  tool [command]

Main Commands:
  list        List things.
  login       Log in.

More Commands:
  log         Print logs.
  start       Start it.

Flags:
      --config string   Use local host config file.
  -h, --help            help for tool
      --local           Connect to local backend.
  -u, --update          Update the tool.
  -v, --version         Show version.

Use "tool [command] --help" for more information about a command.
)");
}

// The root's --update and --version are local flags and must not show up here; only its persistent
// flags reach a subcommand.
TEST(CommandTest, SubcommandHelpTextShowsGlobalFlags) {
  TestTree t;
  EXPECT_EQ(t.log->helpText(), R"(Print logs.

Usage:
  tool log <app> [flags]

Flags:
  -f, --folder string   The folder. (default ".")
  -h, --help            help for log
  -i, --index int       Instance index.
  -n, --lines int       Lines to show. (default 10)

Global Flags:
      --config string   Use local host config file.
      --local           Connect to local backend.
)");
}

// The root has no run function, so its usage shows just the "[command]" line. "configure-all" has
// 13 letters and widens the name column from 11 to 13; "app configure-all" likewise sets the topic
// column to 17, although it is not a topic itself.
TEST(CommandTest, UngroupedTreeWithHelpTopics) {
  auto root = std::make_unique<Command>();
  root->use = "app";
  for (auto [use, text, runs] : {std::tuple{"serve", "Serve it.", true},
                                 {"configure-all", "Configure everything.", true},
                                 {"topics", "About topics.", false}}) {
    auto c = std::make_unique<Command>();
    c->use = use;
    c->shortText = text;
    // "topics" is left without a run function, which is what turns it from a command into a help
    // topic.
    if (runs) c->run = [](Command&, const std::vector<std::string>&) { return util::Error(); };
    root->addCommand(std::move(c));
  }
  // Neither text set: the two newlines stay.
  EXPECT_EQ(root->helpText(), R"(

Usage:
  app [command]

Available Commands:
  configure-all Configure everything.
  serve         Serve it.

Flags:
  -h, --help   help for app
Additional help topics:
  app topics        About topics.

Use "app [command] --help" for more information about a command.
)");
  // Not being listable does not hide a command from a lookup by name.
  EXPECT_FALSE(root->findCommand("topics")->isAvailable());
}

TEST(CommandTest, GroupsWithoutMembersAreLeftOutAndStraysListedLast) {
  TestTree t;
  t.root->addGroup({"empty", "Empty Commands:"});
  // No group has this id, so the command has to turn up under the fallback heading instead of
  // vanishing.
  t.add("zap", "Zap.", "nosuchgroup");
  const std::string usage = t.root->usageText();
  EXPECT_EQ(usage.find("Empty Commands:"), std::string::npos);
  // The expected text runs from the last line of the last filled group to the flags heading, which
  // fixes the place of the fallback group as well as its content.
  EXPECT_NE(
      usage.find("  start       Start it.\n\nAdditional Commands:\n  zap         Zap.\n\nFlags:"),
      std::string::npos)
      << usage;
}

TEST(CommandTest, NamesAndUseLines) {
  TestTree t;
  EXPECT_EQ(t.log->name(), "log");
  EXPECT_EQ(t.log->commandPath(), "tool log");
  EXPECT_EQ(t.root->commandPath(), "tool");
  EXPECT_EQ(t.root->useLine(), "tool <command> [flags]");
  EXPECT_EQ(t.root->plainUseLine(), "tool <command>");
  EXPECT_EQ(t.log->useLine(), "tool log <app> [flags]");
  Command* own = t.add("own [flags] <x>", "Own.", "");
  // The pattern holds "[flags]" in its middle, so nothing is appended.
  EXPECT_EQ(own->useLine(), "tool own [flags] <x>");
  EXPECT_EQ(t.log->root(), t.root.get());

  std::vector<std::string> names;
  for (const Command* c : t.root->commands()) names.push_back(c->name());
  // commands() also returns the generated help command, sorted among the others, although the
  // usage text leaves it out.
  EXPECT_EQ(names, (std::vector<std::string>{"help", "list", "log", "login", "own", "start"}));
}

TEST(CommandTest, LocalAndInheritedFlags) {
  TestTree t;
  // Flattens a flag set in its own order, with the shorthand after a colon: "update:u " has one,
  // "local " has none.
  auto names = [](const FlagSet& s) {
    std::string out;
    for (const auto& f : s.all())
      out += f.name + (f.shorthand ? std::string(":") + f.shorthand : "") + " ";
    return out;
  };
  // Local flags come first, then persistent ones, then the generated help flag.
  EXPECT_EQ(names(t.root->localFlags()), "update:u version:v local config help:h ");
  EXPECT_EQ(names(t.root->inheritedFlags()), "");
  EXPECT_EQ(names(t.log->inheritedFlags()), "local config ");

  // A nearer flag of the same name hides the inherited one; a taken -h
  // leaves help with its long name only.
  std::string host;
  bool ownLocal = false;
  t.start->flags().boolVarP(&ownLocal, "local", 0, false, "Start locally.");
  t.start->flags().stringVarP(&host, "host", 'h', "", "Host.");
  EXPECT_EQ(names(t.start->inheritedFlags()), "config ");
  EXPECT_EQ(names(t.start->localFlags()), "index:i local host:h help ");
  EXPECT_NE(t.start->usageText().find("\n      --help          help for start\n"),
            std::string::npos)
      << t.start->usageText();
}

// "lst" reaches "list" by one insertion and "log" by two replacements, while "login" is too far.
// "LOG" gets "login" as a prefix match with case ignored. The empty word is a prefix of any name,
// yet the generated help command is not suggested.
TEST(CommandTest, Suggestions) {
  TestTree t;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"lisst", {"list"}},
      {"lst", {"list", "log"}},
      {"LOG", {"log", "login"}},
      {"lo", {"log", "login"}},
      {"stat", {"start"}},
      {"x", {}},
      {"", {"list", "log", "login", "start"}},
  };
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(t.root->suggestionsFor(typed), want);
  }
}

// Commands added as stubs get their run function and flags only when
// looked up.
struct LazyTree {
  // Static because a stub holds a plain function pointer, which cannot carry a reference to one
  // particular tree.
  static inline std::vector<std::string> setUp;
  static inline int count = 0;
  std::unique_ptr<Command> root = std::make_unique<Command>();

  static void setupFetch(Command& c) {
    setUp.push_back("fetch");
    c.run = [](Command&, const std::vector<std::string>&) { return util::Error(); };
    c.flags().intVarP(&count, "count", 'c', 3, "How many.");
  }
  static void setupPush(Command& c) {
    setUp.push_back("push");
    c.run = [](Command&, const std::vector<std::string>&) { return util::Error(); };
    c.flags().intVarP(&count, "count", 'c', 5, "How many.");
  }
  static constexpr CommandStub kFetch{"fetch <app>", "Fetch it.", "", setupFetch};
  static constexpr CommandStub kPush{"push <app>", "Push it.", "", setupPush};

  // Clears what an earlier tree left in the shared statics; without this the expected setup logs
  // would depend on the order of the tests.
  LazyTree() {
    setUp.clear();
    count = 0;
    root->use = "tool";
    root->run = [](Command&, const std::vector<std::string>&) { return util::Error(); };
    root->addCommand(kFetch);  // listed before its setup gives it a run function
    root->addCommand(kPush);
  }
};

TEST(CommandTest, LazyCommandsAreSetUpWhenLookedUpOnly) {
  LazyTree t;
  util::StringOutput out, err;
  // A stub with a setup function counts as available, so this is true before any command is made.
  EXPECT_TRUE(t.root->hasAvailableSubcommands());
  ASSERT_FALSE(t.root->execute({"--help"}, out, err));
  EXPECT_NE(out.str().find("  fetch       Fetch it.\n  push        Push it.\n"), std::string::npos)
      << out.str();
  EXPECT_TRUE(t.root->execute({"nothing"}, out, err));  // suggestions list names only
  // Neither the help listing nor the failed lookup with its suggestions may have run a setup.
  EXPECT_EQ(LazyTree::setUp, std::vector<std::string>{});

  ASSERT_FALSE(t.root->execute({"push", "app", "-c", "7"}, out, err));
  EXPECT_EQ(LazyTree::count, 7);
  ASSERT_FALSE(t.root->execute({"push", "app"}, out, err));
  // The first lookup cleared the pending setup, so the second run finds a finished command.
  // Running it again would log "push" twice and register the count flag a second time.
  EXPECT_EQ(LazyTree::setUp, std::vector<std::string>{"push"}) << "set up once";
  EXPECT_EQ(LazyTree::count, 7) << "flag values are not reset by a second lookup";

  // The two stubs and the generated help command.
  ASSERT_EQ(t.root->commands().size(), 3u);
  // "fetch" sorts before "push" but comes later in the log: "push" was set up by the earlier run,
  // and commands() only had "fetch" left to do.
  EXPECT_EQ(LazyTree::setUp, (std::vector<std::string>{"push", "fetch"}));
  EXPECT_NE(t.root->findCommand("fetch")->helpText().find("-c, --count int"), std::string::npos);
}

// Looking up one name must leave the other stub alone, so the log holds "push" and no "fetch", and
// a name that matches nothing adds no entry.
TEST(CommandTest, StubsAreMadeOneByOneWhenLookedUpByName) {
  LazyTree t;
  util::StringOutput out, err;
  // The generated help command is there before any stub is made.
  ASSERT_FALSE(t.root->execute({"help", "push"}, out, err));
  EXPECT_NE(out.str().find("tool push <app> [flags]"), std::string::npos) << out.str();
  EXPECT_EQ(LazyTree::setUp, std::vector<std::string>{"push"});
  EXPECT_EQ(t.root->findCommand("nothing"), nullptr);
  EXPECT_EQ(LazyTree::setUp, std::vector<std::string>{"push"});

  // A stub called "help" takes the generated help command's place.
  static constexpr CommandStub kHelp{"help", "Our own help.", "", [](Command& c) {
                                       c.run = [](Command&, const std::vector<std::string>&) {
                                         return util::Error();
                                       };
                                     }};
  LazyTree own;
  // kHelp is static because the tree keeps its address. Adding it removes the generated help
  // command that the first stub brought in.
  own.root->addCommand(kHelp);
  std::vector<std::string> names;
  for (const Command* c : own.root->commands()) names.push_back(c->name() + ":" + c->shortText);
  // Listing takes all stubs off the pending list at once, so making "fetch" adds a generated help
  // command for a moment, until "help" itself is made and displaces it. A single "help" entry with
  // the stub's own summary shows that the exchange worked.
  EXPECT_EQ(names,
            (std::vector<std::string>{"fetch:Fetch it.", "help:Our own help.", "push:Push it."}));
}

}  // namespace
}  // namespace cli
