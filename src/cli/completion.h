#pragma once
// Shell completion scripts written from a command tree: the commands, their
// flags, and what each flag's value is (none, a word, a file, a directory).

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

/// A bash script that defines `_<root name>` and registers it with
/// `complete` for the root's name. It completes command names, flags (long
/// and short) and flag values after "--name", "-x", "--name=" and a run of
/// shorthands ending in one that takes a value: files or directories as the
/// flag's hint says, nothing for other values. Words after the help command
/// complete as command names. Needs bash 4.
std::string bashCompletion(const Command& root);

/// A zsh completion function for the root's name, as an autoloadable
/// `_<root name>` file ("#compdef" first line), completing the same words
/// with their descriptions.
std::string zshCompletion(const Command& root);

/// What completion offers under `cmd`: listable subcommands and the help
/// command, by name.
std::vector<const Command*> completableCommands(const Command& cmd);

/// Every flag `cmd` accepts (its own, its persistent ones, the help flag and
/// those inherited), sorted by long name.
std::vector<Flag> completableFlags(const Command& cmd);

/// `text` as one single-quoted shell word.
std::string shellQuote(const std::string& text);

/// `name` with every character but letters, digits and '_' replaced by '_',
/// for use in a shell function name.
std::string shellIdentifier(const std::string& name);

}  // namespace cli
