#pragma once
// A generic tree of commands: flag parsing, dispatch, help and usage texts.
// It knows nothing of what the commands do.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag_set.h"
#include "util/error.h"
#include "util/output.h"

namespace cli {

class Command;

/// A command's work: the command and its non-flag arguments, in order.
using RunFunc = std::function<util::Error(Command&, const std::vector<std::string>&)>;

/// A subcommand as its parent's listing shows it, and the function that
/// adds the rest (long text, run function, flags, its own children) when it
/// is looked up. Constant data: a tree of them costs nothing until used.
struct CommandStub {
  const char* use;
  const char* shortText;
  const char* groupId;  ///< group in the parent's usage; empty: parent's default group
  void (*setup)(Command&);
};

/// A titled group of subcommands in the usage text.
struct Group {
  std::string id;
  std::string title;  ///< heading, e.g. "Essential Commands:"
};

class Command {
 public:
  std::string use;        ///< usage pattern; its first word is the name
  std::string shortText;  ///< one-line summary
  std::string longText;   ///< help text, may be empty
  RunFunc run;            ///< may be empty for pure grouping commands
  std::string groupId;    ///< group in the parent's usage; empty: parent's default group
  bool silenceErrors = false;
  bool silenceUsage = false;

  Command() = default;
  /// Virtual: a tree's owner may keep what its commands share in a root of
  /// its own type.
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// First word of `use`.
  std::string name() const;
  /// Names from the root down, joined by blanks ("zvelkctl reg").
  std::string commandPath() const;
  /// Parent's path, a blank and `use` (just `use` for the root); with
  /// " [flags]" appended when the command has flags and `use` lacks it.
  std::string useLine() const;
  /// As `useLine` without the " [flags]" suffix.
  std::string plainUseLine() const;

  FlagSet& flags() { return flags_; }  ///< local flags
  FlagSet& persistentFlags() { return persistentFlags_; }
  const FlagSet& flags() const { return flags_; }
  const FlagSet& persistentFlags() const { return persistentFlags_; }
  /// Own local flags, own persistent flags and the help flag.
  FlagSet localFlags() const;
  /// Persistent flags of all ancestors.
  FlagSet inheritedFlags() const;

  void addCommand(std::unique_ptr<Command> child);
  /// Adds the command of `stub`, which must outlive the tree. The command
  /// is made from the stub's texts when it is looked up by name or its
  /// parent's children are listed, and set up (the stub's `setup` adds the
  /// rest) when it is looked up through `commands()` or `findCommand()`. The
  /// setup must make it runnable or give it subcommands, as it is listed as
  /// a command before. A run that looks up one command, or none (`-v`),
  /// makes and sets up no other.
  void addCommand(const CommandStub& stub);
  /// Children sorted by name, the generated help command included; all set up.
  std::vector<Command*> commands() const;
  /// The child called `name` (listable or not), set up; or nullptr.
  Command* findCommand(std::string_view name) const;
  /// True when some child is listable.
  bool hasAvailableSubcommands() const;
  Command* parent() const { return parent_; }
  Command* root();
  const Command* root() const;
  /// Listable: has a run function or listable children, and is not the
  /// generated help command.
  bool isAvailable() const;
  /// True for the help command the tree generates at its root.
  bool isHelpCommand() const { return isHelpCommand_; }

  void addGroup(Group g);
  void setDefaultGroup(std::string id) { defaultGroup_ = std::move(id); }
  const std::vector<Group>& groups() const { return groups_; }

  /// Help text: trimmed long text (or short text), two newlines, usage text.
  std::string helpText() const;
  /// Usage text as printed after the help text and by "help <unknown>".
  std::string usageText() const;

  /// Runs the tree on `args` (without the program name): finds the
  /// subcommand, parses flags, prints help on -h/--help, calls `run`.
  /// Help goes to `out`; the "Unknown help topic" notice and usage to `err`.
  /// Parser errors (unknown command, unknown flag, ...) come back as errors.
  util::Error execute(const std::vector<std::string>& args, util::Output& out, util::Output& err);

  /// Commands whose name lies within edit distance 2 of `typed` or starts
  /// with it, both ignoring case; in name order.
  std::vector<std::string> suggestionsFor(const std::string& typed) const;

 private:
  FlagSet flags_;
  FlagSet persistentFlags_;
  // Children made so far, and the stubs of those not made yet. A lookup
  // makes them, so they change in const calls.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::vector<const CommandStub*> stubs_;
  Command* parent_ = nullptr;
  std::vector<Group> groups_;
  std::string defaultGroup_;
  mutable bool helpFlag_ = false;  // bound by the generated -h/--help flag
  bool isHelpCommand_ = false;
  void (*setup_)(Command&) = nullptr;  // until the command is set up
  friend class Executor;

  /// Runs the pending setup, once.
  void setUp();
  /// Makes the command of `stub` a child.
  Command* make(const CommandStub& stub) const;
  /// Makes every stub's command.
  void makeAll() const;
  /// Whether a child, made or not, is called `name`; makes nothing.
  bool hasChildNamed(std::string_view name) const;
  /// Children sorted by name, as added: enough for listings of names.
  std::vector<Command*> listedCommands() const;

  Flag helpFlag() const;
  void addHelpCommand();
};

}  // namespace cli
