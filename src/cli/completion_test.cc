/*
 * Checks the generated completion scripts against a small command tree. The bash script is written
 * to a temporary directory and sourced, and its function is called with hand-set COMP_WORDS and
 * COMP_CWORD, so the test compares the words actually offered. The zsh script is searched for
 * expected lines and then, when zsh is installed, checked for syntax only. Both shells are started
 * through one helper that turns a failure into an ordinary output line, so it shows up in the
 * comparison.
 */
#include "cli/completion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testing::TestTree;

// The test tree with value hints and one command of two levels:
// "tool remote add <name>" and "tool remote remove <name>".
struct NestedTree : TestTree {
  // Flags of the add command write into file and force, so this object must outlive any parse of
  // its tree.
  std::string file;
  bool force = false;
  Command* remote = nullptr;

  NestedTree() {
    root->persistentFlags().lookup("config")->valueHint = ValueHint::File;
    log->flags().lookup("folder")->valueHint = ValueHint::Directory;
    auto group = std::make_unique<Command>();
    group->use = "remote";
    group->shortText = "Manage remotes: [a] b.";
    // Taken before the move: the root owns the command afterwards, and this pointer stays usable
    // as long as the tree does.
    remote = group.get();
    root->addCommand(std::move(group));
    for (const char* use : {"add <name>", "remove <name>"}) {
      auto c = std::make_unique<Command>();
      c->use = use;
      c->shortText = "Change remotes.";
      c->run = recorder();
      remote->addCommand(std::move(c));
    }
    // The loop gave its commands away, so add has to be fetched by name.
    Command* add = remote->findCommand("add");
    add->flags()
        .stringVarP(&file, "file", 'F', "", "Read it from [file]: one per line.")
        .valueHint = ValueHint::File;
    add->flags().boolVarP(&force, "force", 0, false, "Replace it.");
  }
};

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, which is why the path is a mutable string and dir_ is
    // set only afterwards.
    std::string tmpl = (fs::path(::testing::TempDir()) / "cli_completion_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The directory completions run in.
    fs::create_directories(dir_ / "work" / "docs");
    std::ofstream(dir_ / "work" / "notes.txt") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The words the bash script offers for `words`, the last being completed,
  // sorted.
  std::vector<std::string> complete(const std::string& script,
                                    const std::vector<std::string>& words) {
    // The temporary stream closes at the end of the statement, so the whole script is on disk
    // before bash sources it.
    std::ofstream(dir_ / "tool.bash") << script;
    std::string cmd = "cd ";
    cmd += shellQuote((dir_ / "work").string());
    cmd += " && bash --norc --noprofile -c '";
    // This text sits inside single quotes, so it may use only double quotes itself. The lone "-"
    // after it becomes $0, leaving the words as $1 onward: for tool and l, $# is 2 and COMP_CWORD
    // is 1.
    cmd += "source ../tool.bash || exit 3; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); ";
    cmd += "_tool || exit 4; for w in \"${COMPREPLY[@]}\"; do printf \"%s\\n\" \"$w\"; done' -";
    for (const auto& w : words) {
      cmd += ' ';
      cmd += shellQuote(w);
    }
    // Shell complaints join the output, where they break the comparison instead of passing unseen.
    cmd += " 2>&1";
    return lines(cmd);
  }

  static std::vector<std::string> lines(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {"popen failed"};
    std::string output;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    // pclose gives the raw wait status, so on Linux a bash exit code of 3 reads as 768 here.
    if (int status = pclose(p); status != 0) return {"exit status " + std::to_string(status)};
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(CompletionTest, BashCompletesCommandsFlagsAndValues) {
  NestedTree t;
  const std::string script = bashCompletion(*t.root);
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> want;
  };
  // An empty last word stands for a cursor after a space. The row with a lone "=" mimics bash,
  // which by default splits --folder=d into three words.
  const Case cases[] = {
      {{"tool", ""}, {"help", "list", "log", "login", "remote", "start"}},
      {{"tool", "l"}, {"list", "log", "login"}},
      {{"tool", "remote", ""}, {"add", "remove"}},
      {{"tool", "--local", "remote", "rem"}, {"remove"}},
      {{"tool", "remote", "add", "-"},
       {"--config", "--file", "--force", "--help", "--local", "-F", "-h"}},
      {{"tool", "-"}, {"--config", "--help", "--local", "--update", "--version", "-h", "-u", "-v"}},
      {{"tool", "remote", "add", "--file", ""}, {"docs", "notes.txt"}},
      {{"tool", "remote", "add", "--force", ""}, {}},
      {{"tool", "log", "-f", ""}, {"docs"}},
      {{"tool", "log", "app", "--folder", "=", "d"}, {"docs"}},
      {{"tool", "--config", "n"}, {"notes.txt"}},
      {{"tool", "log", "-n", ""}, {}},
      // -i takes "n" from its own word, so "5" is an argument.
      {{"tool", "log", "-in", "5", ""}, {}},
      {{"tool", "help", ""}, {"help", "list", "log", "login", "remote", "start"}},
      {{"tool", "help", "remote", ""}, {"add", "remove"}},
      {{"tool", "help", "remote", "add", ""}, {}},
      {{"tool", "help", "nothing", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string typed;
    // Brackets keep an empty word visible in a failure: tool and "" print as [tool][].
    for (const auto& w : c.words) {
      typed += '[';
      typed += w;
      typed += ']';
    }
    EXPECT_EQ(complete(script, c.words), c.want) << typed;
  }
}

TEST_F(CompletionTest, ZshSpecsDescribeEachFlagAndDispatchDownTheTree) {
  NestedTree t;
  const std::string script = zshCompletion(*t.root);
  const char* const wanted[] = {
      "#compdef tool\n",
      // Bool, value without hint, file, directory; both spellings of a flag
      // exclude each other.
      "    '--local[Connect to local backend.]' \\\n",
      "    '(-i --index)-i+[Instance index.]:index: ' \\\n",
      "    '(-i --index)--index=[Instance index.]:index: ' \\\n",
      "    '--config=[Use local host config file.]:config:_files' \\\n",
      "    '(-f --folder)-f+[The folder.]:folder:_files -/' \\\n",
      // Brackets and colons of a description are escaped; a listing gets
      // the description as it is.
      "    '(-F --file)--file=[Read it from \\[file\\]\\: one per line.]:file:_files' \\\n",
      "    'remote:Manage remotes: [a] b.'\n",
      "    'remote') __tool_remote && ret=0 ;;\n",
      "    'add') __tool_remote_add && ret=0 ;;\n",
      "    curcontext=${curcontext%:*:*}:tool_remote-$words[1]:\n",
      // The help command offers the root's commands.
      "    '1: :_tool_commands'\n",
      "  compdef _tool 'tool'\n",
  };
  // Looks for each line on its own, so their order in the script is not tested.
  for (const char* line : wanted) {
    EXPECT_NE(script.find(line), std::string::npos) << line;
  }
  // The text checks above have run by now; without zsh just the syntax check is skipped.
  if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh missing";
  std::ofstream(dir_ / "_tool") << script;
  // With -n zsh parses the file without running it, so a well-formed script gives the empty list.
  std::string check = "zsh -n ";
  check += shellQuote((dir_ / "_tool").string());
  check += " 2>&1";
  EXPECT_EQ(lines(check), std::vector<std::string>{});
}

TEST(ShellWords, QuoteAndIdentifier) {
  const std::pair<std::string, std::string> quoted[] = {
      {"", "''"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$x `y`", "'$x `y`'"}};
  for (const auto& [text, want] : quoted) EXPECT_EQ(shellQuote(text), want) << text;
  EXPECT_EQ(shellIdentifier("my-tool sub.x"), "my_tool_sub_x");
}

}  // namespace
}  // namespace cli
