/*
 * Turns a list of words into one command run. Starting at the root, it repeatedly takes the first
 * non-flag word as a subcommand name, then parses what is left against the flags of the command it
 * reached. That command's function, the help command or a help text follows. Parsing writes
 * through to the tree's own flags, so values set by one call are still there in the next.
 */
#include <optional>

#include "cli/command.h"
#include "cli/flag_parser.h"
#include "cli/go_quote.h"
#include "cli/help_command.h"

namespace cli {

// Finds the command the words name, parses its flags and runs it.
class Executor {
 public:
  Executor(util::Output& out, util::Output& err) : out_(out), err_(err) {}

  util::Error execute(Command& start, std::vector<std::string> args) {
    Command* root = start.root();
    Command* cmd = root;
    for (;;) {
      // The flag set is rebuilt at each level, because it decides which words are flag values.
      // From "remote -V add origin" first remote is erased, then add, and "-V origin" is left to
      // parse.
      const std::optional<std::size_t> i = firstWord(flagsOf(*cmd), args);
      Command* child = i ? cmd->findCommand(args[*i]) : nullptr;
      if (!child) break;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(*i));
      cmd = child;
    }
    const bool quiet = cmd->silenceErrors || root->silenceErrors;

    const ParseSet set = flagsOf(*cmd);
    // Here a leftover word can only be a wrong name, while a leaf command takes it as an argument.
    // Checked before parsing, so this error wins over any flag error.
    if (cmd->hasAvailableSubcommands()) {
      if (const auto i = firstWord(set, args)) {
        util::Error e = unknownCommand(*cmd, args[*i]);
        if (!quiet) {
          err_ << "Error: " << e.text() << "\nRun '" << cmd->commandPath()
               << " --help' for usage.\n";
        }
        return e;
      }
    }

    util::Error e = parseAndRun(*cmd, set, args);
    if (e) {
      if (!quiet) err_ << "Error: " << e.text() << "\n";
      if (!cmd->silenceUsage && !root->silenceUsage) err_ << cmd->usageText() << "\n";
    }
    return e;
  }

 private:
  util::Output& out_;
  util::Output& err_;
  // flagsOf overwrites this, so use a ParseSet only until the next flagsOf call.
  std::optional<Flag> help_;

  // Own flags first, then own persistent ones, then the ancestors' persistent
  // ones nearest first; the help flag is kept here and bound to `cmd`.
  ParseSet flagsOf(Command& cmd) {
    ParseSet set;
    for (Flag& f : cmd.flags_.all()) set.flags.push_back(&f);
    for (Command* c = &cmd; c; c = c->parent()) {
      for (Flag& f : c->persistentFlags_.all()) {
        // The nearest flag of a name hides those further up.
        if (!set.lookup(f.name)) set.flags.push_back(&f);
      }
    }
    if (!set.lookup("help")) {
      help_ = cmd.helpFlag();
      set.flags.push_back(&*help_);
    }
    return set;
  }

  util::Error parseAndRun(Command& cmd, const ParseSet& set, const std::vector<std::string>& args) {
    // On a reused tree, an earlier --help must not carry over.
    cmd.helpFlag_ = false;
    util::Result<std::vector<std::string>> words = parseFlags(set, args);
    if (!words.ok()) return words.error();
    const Flag* help = set.lookup("help");
    // A command may define its own help flag, so the type is checked before boolVar is read.
    if (help && help->type == FlagType::Bool && *help->boolVar) {
      out_ << cmd.helpText();
      return {};
    }
    if (cmd.isHelpCommand_) return runHelpCommand(cmd, words.value(), out_, err_);
    if (!cmd.run) {
      out_ << cmd.helpText();
      return {};
    }
    return cmd.run(cmd, words.value());
  }

  static util::Error unknownCommand(const Command& cmd, const std::string& word) {
    std::string text = "unknown command " + goQuote(word) + " for " + goQuote(cmd.commandPath());
    if (const auto names = cmd.suggestionsFor(word); !names.empty()) {
      text += "\n\nDid you mean this?\n";
      for (const auto& n : names) text += "\t" + n + "\n";
    }
    return util::Error::plain(std::move(text));
  }
};

util::Error Command::execute(const std::vector<std::string>& args, util::Output& out,
                             util::Output& err) {
  Executor ex(out, err);
  return ex.execute(*this, args);
}

}  // namespace cli
