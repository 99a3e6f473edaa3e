/*
 * Runs whole command lines through Command::execute and checks which command ran, with which words
 * and flag values, and what was printed. Most of the work is done by a test tree that records the
 * command run and its arguments and keeps flag values in plain fields. It starts with both error
 * and usage output silenced, so a test of printed errors has to switch them on first. Trees are
 * built anew for each table row, because parsing leaves its results in them.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "cli/test_tree.h"
#include "util/output.h"

namespace cli {
namespace {

using testing::TestTree;

// A space stands on both sides of each piece, so a search for " lines=1 " does not match lines=10,
// and an empty folder can still be found as " folder= ". Bools print as 0 or 1.
std::string state(const TestTree& t) {
  std::ostringstream s;
  s << " local=" << t.local << " config=" << t.config << " update=" << t.update
    << " version=" << t.version << " all=" << t.all << " quiet=" << t.quiet << " index=" << t.index
    << " folder=" << t.folder << " lines=" << t.lines << " ";
  return s.str();
}

// One command line with its outcome: either ran, words and values are filled in, or error is.
struct ParseCase {
  std::vector<std::string> args;
  std::string ran;                  ///< expected target; empty when an error is expected
  std::vector<std::string> words;   ///< expected positional words
  std::vector<std::string> values;  ///< "name=value" pieces expected in state()
  std::string error;                ///< exact error text
};

TEST(ExecuteTest, ParsesFlagsAndFindsTheCommand) {
  // Rows worth tracing: in "--config list list" the first list is the value of --config, so the
  // second names the command. In "-u list" the root knows -u as a bool, so list is found, but list
  // itself does not accept -u and parsing fails. In "-ih" the -i takes h as its value, so no help
  // is shown.
  const std::vector<ParseCase> cases = {
      {{}, "tool", {}, {"local=0", "folder=.", "lines=10"}, ""},
      {{"list"}, "list", {}, {}, ""},
      {{"--local", "list"}, "list", {}, {"local=1"}, ""},
      {{"list", "--local"}, "list", {}, {"local=1"}, ""},
      // A non-bool flag's value is never taken for a command name.
      {{"--config", "list", "list"}, "list", {}, {"config=list"}, ""},
      {{"--config=x", "list"}, "list", {}, {"config=x"}, ""},
      {{"--index=3", "log", "app"}, "log", {"app"}, {"index=3"}, ""},
      {{"log", "app", "-i", "-1"}, "log", {"app"}, {"index=-1"}, ""},
      {{"log", "-i-1", "app"}, "log", {"app"}, {"index=-1"}, ""},
      {{"log", "-n", "+7", "a", "b"}, "log", {"a", "b"}, {"lines=7"}, ""},
      {{"log", "-fsrc"}, "log", {}, {"folder=src"}, ""},
      {{"log", "-f=src"}, "log", {}, {"folder=src"}, ""},
      {{"log", "-f", "-"}, "log", {}, {"folder=-"}, ""},
      {{"log", "--folder=x=y"}, "log", {}, {"folder=x=y"}, ""},
      {{"log", "--folder", "--local"}, "log", {}, {"folder=--local", "local=0"}, ""},
      {{"log", "--folder="}, "log", {}, {"folder="}, ""},
      {{"log", "app", "--", "-i", "--x", "list"},
       "log",
       {"app", "-i", "--x", "list"},
       {"index=0"},
       ""},
      {{"log", "-"}, "log", {"-"}, {}, ""},
      {{"list", "-aq"}, "list", {}, {"all=1", "quiet=1"}, ""},
      {{"list", "-a=false", "--quiet=T"}, "list", {}, {"all=0", "quiet=1"}, ""},
      {{"start", "x", "-i", "2"}, "start", {"x"}, {"index=2"}, ""},
      {{"-uv"}, "tool", {}, {"update=1", "version=1"}, ""},
      // Words after "--" are no commands, not even unknown ones.
      {{"--", "list", "nope"}, "tool", {"list", "nope"}, {}, ""},

      {{"list", "-v"}, "", {}, {}, "unknown shorthand flag: 'v' in -v"},
      {{"list", "-axq"}, "", {}, {}, "unknown shorthand flag: 'x' in -axq"},
      {{"-u", "list"}, "", {}, {}, "unknown shorthand flag: 'u' in -u"},
      {{"list", "--nope"}, "", {}, {}, "unknown flag: --nope"},
      {{"list", "--nope=1"}, "", {}, {}, "unknown flag: --nope"},
      {{"log", "--index"}, "", {}, {}, "flag needs an argument: --index"},
      {{"log", "-i"}, "", {}, {}, "flag needs an argument: 'i' in -i"},
      {{"log", "-i", "abc"},
       "",
       {},
       {},
       "invalid argument \"abc\" for \"-i, --index\" flag: not an integer"},
      {{"log", "-if"},
       "",
       {},
       {},
       "invalid argument \"f\" for \"-i, --index\" flag: not an integer"},
      {{"log", "-ih"},
       "",
       {},
       {},
       "invalid argument \"h\" for \"-i, --index\" flag: not an integer"},
      {{"log", "--index=99999999999"},
       "",
       {},
       {},
       "invalid argument \"99999999999\" for \"-i, --index\" flag: out of range"},
      {{"list", "--all=maybe"},
       "",
       {},
       {},
       "invalid argument \"maybe\" for \"-a, --all\" flag: not a boolean"},
      {{"--config"}, "", {}, {}, "flag needs an argument: --config"},
      {{"---x"}, "", {}, {}, "bad flag syntax: ---x"},
      {{"--=x"}, "", {}, {}, "bad flag syntax: --=x"},
      {{"lisst"},
       "",
       {},
       {},
       "unknown command \"lisst\" for \"tool\"\n\nDid you mean this?\n\tlist\n"},
      {{"--local", "lst", "--config", "x"},
       "",
       {},
       {},
       "unknown command \"lst\" for \"tool\"\n\nDid you mean this?\n\tlist\n\tlog\n"},
      {{"-v", "nope"}, "", {}, {}, "unknown command \"nope\" for \"tool\""},
      {{"a\"b"}, "", {}, {}, "unknown command \"a\\\"b\" for \"tool\""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    // A fresh tree per row, since values and changed marks of one parse would leak into the next.
    TestTree t;
    util::StringOutput out, err;
    util::Error e = t.root->execute(c.args, out, err);
    // A successful run returns an error whose text is empty, so one comparison serves both
    // outcomes.
    EXPECT_EQ(e.text(), c.error);
    // For error rows ran is empty, which proves that no command was started before the error was
    // found.
    EXPECT_EQ(t.ran, c.ran);
    if (!c.ran.empty()) {
      EXPECT_EQ(t.ranArgs, c.words);
    }
    // Only the listed pieces are checked; flags a row does not name may hold any value.
    for (const auto& v : c.values) {
      EXPECT_NE(state(t).find(" " + v + " "), std::string::npos) << state(t);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "") << "silenced trees print nothing";
  }
}

TEST(ExecuteTest, MarksGivenFlagsAsChanged) {
  TestTree t;
  util::StringOutput out, err;
  // 10 is already the default of lines, so this shows that changed means "was given", not "has a
  // new value".
  ASSERT_FALSE(t.root->execute({"log", "-n", "10"}, out, err));
  EXPECT_TRUE(t.log->flags().lookup("lines")->changed);
  EXPECT_FALSE(t.log->flags().lookup("index")->changed);
}

TEST(ExecuteTest, HelpFlagPrintsHelpInsteadOfRunning) {
  // Covers the help flag after the command, among other flags, and before the command. In "-h log"
  // the root's set knows -h as a bool, so log is not taken for its value; -h stays in the words
  // and is parsed again as a flag of log.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"log", "-h"},
                                               {"log", "app", "--help", "-i", "2"},
                                               {"-h", "log"}}) {
    SCOPED_TRACE(args.back());
    TestTree t;
    util::StringOutput out, err;
    // Asking for help counts as success, so the returned error is empty.
    EXPECT_FALSE(t.root->execute(args, out, err));
    EXPECT_EQ(out.str(), t.log->helpText());
    EXPECT_EQ(t.ran, "");
  }
}

TEST(ExecuteTest, HelpCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  ///< "root", "log", "help" or "" for none
    std::string err;  ///< expected prefix of err before the root usage; "" for none
  };
  // A topic is looked up as a whole path: "log extra" fails although log exists. The last row
  // shows the quoting, which uses backquotes unless a word contains a backquote or a control
  // character.
  const std::vector<Case> cases = {
      {{"help"}, "root", ""},
      {{"help", "log"}, "log", ""},
      {{"--local", "help", "log", "--local"}, "log", ""},
      {{"help", "help"}, "help", ""},
      {{"help", "-h"}, "help", ""},
      {{"help", "nosuch", "x"}, "", "Unknown help topic [`nosuch` `x`]."},
      {{"help", "log", "extra"}, "", "Unknown help topic [`log` `extra`]."},
      {{"help", "a`b", "c\n"}, "", "Unknown help topic [\"a`b\" \"c\\n\"]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TestTree t;
    util::StringOutput out, err;
    // Even an unknown topic returns no error; the complaint shows only in the text written to err.
    EXPECT_FALSE(t.root->execute(c.args, out, err));
    EXPECT_EQ(t.ran, "");
    Command* help = t.root->findCommand("help");
    ASSERT_NE(help, nullptr);
    // Translates the row's key into the full help text, which exists only once this row's tree is
    // built.
    const std::string want = c.out == "root"   ? t.root->helpText()
                             : c.out == "log"  ? t.log->helpText()
                             : c.out == "help" ? help->helpText()
                                               : "";
    EXPECT_EQ(out.str(), want);
    // The root's usage follows the complaint directly, with nothing between them.
    EXPECT_EQ(err.str(), c.err.empty() ? "" : c.err + t.root->usageText());
  }
}

TEST(ExecuteTest, GeneratedHelpCommandIsNeverListed) {
  TestTree t;
  Command* help = t.root->findCommand("help");
  ASSERT_NE(help, nullptr);
  // Being unavailable is what keeps help out of listings, yet findCommand above still returns it.
  EXPECT_FALSE(help->isAvailable());
  EXPECT_EQ(help->useLine(), "tool help [command] [flags]");
  // "hel" is one letter short of help, so a suggestion would be expected if help took part in
  // them.
  EXPECT_EQ(t.root->suggestionsFor("hel"), std::vector<std::string>{});
  EXPECT_EQ(t.root->usageText().find("help [command]"), std::string::npos);
  // Only the root gets one.
  EXPECT_EQ(t.log->findCommand("help"), nullptr);
}

TEST(ExecuteTest, NestedCommands) {
  bool verbose = false;
  std::vector<std::string> got;
  auto root = std::make_unique<Command>();
  root->use = "app";
  root->persistentFlags().boolVarP(&verbose, "verbose", 'V', false, "More output.");
  // Built on its own first: as a root it gets a help command, which must go
  // once it is added below another command.
  auto remote = std::make_unique<Command>();
  remote->use = "remote";
  remote->shortText = "Manage remotes.";
  auto add = std::make_unique<Command>();
  add->use = "add <name>";
  add->shortText = "Add a remote.";
  // Puts the command path in front of the arguments, so one comparison checks both which command
  // ran and what it received.
  add->run = [&](Command& c, const std::vector<std::string>& args) {
    got = args;
    got.insert(got.begin(), c.commandPath());
    return util::Error();
  };
  remote->addCommand(std::move(add));
  // Kept because remote is empty after the move, while the command lives on under root.
  Command* remoteRaw = remote.get();
  root->addCommand(std::move(remote));
  EXPECT_EQ(remoteRaw->findCommand("help"), nullptr);
  ASSERT_NE(root->findCommand("help"), nullptr);

  util::StringOutput out, err;
  // -V belongs to the root but stands between two command names. Being a bool it takes no value,
  // so add is still seen as the next command.
  ASSERT_FALSE(root->execute({"remote", "-V", "add", "origin"}, out, err));
  EXPECT_EQ(got, (std::vector<std::string>{"app remote add", "origin"}));
  EXPECT_TRUE(verbose);
  EXPECT_EQ(remoteRaw->findCommand("add")->useLine(), "app remote add <name> [flags]");
  EXPECT_EQ(remoteRaw->findCommand("add")->plainUseLine(), "app remote add <name>");

  // A command without run prints its help.
  ASSERT_FALSE(root->execute({"remote"}, out, err));
  // Holds only because the run of add wrote nothing to out, which both calls share.
  EXPECT_EQ(out.str(), remoteRaw->helpText());

  // remote has subcommands, so "ad" is rejected instead of being passed on as an argument, and the
  // message names remote rather than the root.
  EXPECT_EQ(root->execute({"remote", "ad"}, out, err).text(),
            "unknown command \"ad\" for \"app remote\"\n\nDid you mean this?\n\tadd\n");
  // The help command follows several words down the tree, here to a command on the second level.
  EXPECT_EQ(root->execute({"help", "remote", "add"}, out, err).text(), "");
}

TEST(ExecuteTest, UnsilencedErrorsPrintErrorAndUsage) {
  TestTree t;
  // Silencing on the root covers the whole tree, so it must be lifted here for errors of log to be
  // printed.
  t.root->silenceErrors = false;
  t.root->silenceUsage = false;
  util::StringOutput out, err;
  EXPECT_EQ(t.root->execute({"log", "--nope"}, out, err).text(), "unknown flag: --nope");
  // The usage shown is that of log, the command reached, not that of the root.
  EXPECT_EQ(err.str(), "Error: unknown flag: --nope\n" + t.log->usageText() + "\n");

  // A second buffer, because err still holds the text of the first failure.
  util::StringOutput err2;
  // An unknown command gets a one-line hint instead of the full usage.
  EXPECT_TRUE(t.root->execute({"nope"}, out, err2));
  EXPECT_EQ(err2.str(),
            "Error: unknown command \"nope\" for \"tool\"\nRun 'tool --help' for usage.\n");
}

TEST(ExecuteTest, RunErrorsComeBackUnchanged) {
  TestTree t;
  // Replaces the recording function, so this error comes from the command itself and not from
  // parsing.
  t.login->run = [](Command&, const std::vector<std::string>&) {
    return util::Error::plain("no way");
  };
  util::StringOutput out, err;
  EXPECT_EQ(t.root->execute({"login"}, out, err).text(), "no way");
  // Errors of a run take the same printing path as parse errors, so it is the silenced tree that
  // keeps err empty.
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace cli
