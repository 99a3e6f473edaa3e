/*
 * Keeps a tree of commands, makes its lazily declared members when they are needed, and renders
 * names, flags and usage texts from it. A subcommand may start as a stub; a lookup or listing
 * turns the stub into a child whose setup is still pending, and only a lookup that hands the
 * command to callers runs that setup. Because this happens in const calls, the children and stubs
 * are mutable, and each stub leaves the pending list before it is made. Help output goes through
 * the listing that runs no setup, so printing it stays cheap.
 */
#include "cli/command.h"

#include <algorithm>
#include <set>
#include <utility>

#include "cli/help_command.h"
#include "cli/text.h"

namespace cli {
namespace {

// Least width of the name column: "list" is padded from 4 to 11 and one more blank precedes its
// summary.
constexpr std::size_t minPadding = 11;

// A string already at or over the width comes back uncut, so a long name shifts its summary
// instead of losing letters.
std::string padRight(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Adds `f` unless a flag of that name is already there (the nearer one wins).
void addUnlessNamed(FlagSet& set, std::set<std::string>& names, const Flag& f) {
  // insert() reports false for a name seen before. Callers can also fill `names` beforehand to
  // keep flags out, as inheritedFlags() does.
  if (names.insert(f.name).second) set.all().push_back(f);
}

}  // namespace

// Without a blank in `use`, find() gives npos and substr() returns the whole pattern.
std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string Command::commandPath() const {
  return parent_ ? parent_->commandPath() + " " + name() : name();
}

std::string Command::plainUseLine() const {
  return parent_ ? parent_->commandPath() + " " + use : use;
}

// The marker counts wherever it stands, so "own [flags] <x>" is left as written and "log <app>"
// gets the suffix.
std::string Command::useLine() const {
  std::string line = plainUseLine();
  // Every command has at least its help flag.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Built anew on each call. The letter h is given up if this command or a persistent flag of an
// ancestor uses it; an ancestor's local flags do not count, as they are not inherited. The flag
// points at the mutable helpFlag_, which lets a const command bind it.
Flag Command::helpFlag() const {
  bool hTaken = false;
  for (const Command* c = this; c && !hTaken; c = c->parent_) {
    hTaken = c->persistentFlags_.lookupShorthand('h') != nullptr ||
             (c == this && flags_.lookupShorthand('h') != nullptr);
  }
  Flag f;
  f.name = "help";
  f.shorthand = hTaken ? 0 : 'h';
  f.type = FlagType::Bool;
  f.usage = "help for " + name();
  f.defValue = "false";
  f.boolVar = &helpFlag_;
  return f;
}

// Order matters for names: a flag called "help" that the command defines itself comes first and
// keeps the generated one out.
FlagSet Command::localFlags() const {
  FlagSet set;
  std::set<std::string> names;
  for (const auto& f : flags_.all()) addUnlessNamed(set, names, f);
  for (const auto& f : persistentFlags_.all()) addUnlessNamed(set, names, f);
  addUnlessNamed(set, names, helpFlag());
  return set;
}

FlagSet Command::inheritedFlags() const {
  FlagSet set;
  std::set<std::string> names;
  const FlagSet local = localFlags();
  // Seeding with the local names hides any ancestor's flag of the same name, and walking upwards
  // lets the nearest ancestor win among the rest.
  for (const auto& f : local.all()) names.insert(f.name);
  for (const Command* c = parent_; c; c = c->parent_) {
    for (const auto& f : c->persistentFlags_.all()) addUnlessNamed(set, names, f);
  }
  return set;
}

namespace {

// The name of a command: the first word of its usage pattern. A view: this
// runs for every command of a lookup.
std::string_view nameOfUse(std::string_view use) { return use.substr(0, use.find(' ')); }

}  // namespace

// Takes ownership of `child` and links it to this command. Only a command without a parent gets a
// generated help command, so a subtree built separately has to shed its own when it is attached.
void Command::addCommand(std::unique_ptr<Command> child) {
  // A tree built on its own got a help command as a root; below us it is no root.
  std::erase_if(child->children_, [](const auto& c) { return c->isHelpCommand_; });
  if (child->name() == "help") {
    std::erase_if(children_, [](const auto& c) { return c->isHelpCommand_; });
  }
  child->parent_ = this;
  children_.push_back(std::move(child));
  if (!parent_ && !hasChildNamed("help")) addHelpCommand();
}

void Command::addCommand(const CommandStub& stub) {
  if (nameOfUse(stub.use) == "help") {
    std::erase_if(children_, [](const auto& c) { return c->isHelpCommand_; });
  }
  // Only the address is kept, so the stub has to stay alive; nothing is made until a lookup or
  // listing asks for it.
  stubs_.push_back(&stub);
  if (!parent_ && !hasChildNamed("help")) addHelpCommand();
}

Command* Command::make(const CommandStub& stub) const {
  auto child = std::make_unique<Command>();
  child->use = stub.use;
  // The summary and group may be null in a stub, whereas `use` has to be set.
  child->shortText = stub.shortText != nullptr ? stub.shortText : "";
  child->groupId = stub.groupId != nullptr ? stub.groupId : "";
  child->setup_ = stub.setup;
  Command* made = child.get();
  // Casting const away is sound here because addCommand() on this object changes only the mutable
  // children_. The raw pointer stays valid, since moving the unique_ptr does not move the command.
  const_cast<Command*>(this)->addCommand(std::move(child));
  return made;
}

void Command::makeAll() const {
  // The list is emptied first, so a pending "help" stub is invisible to hasChildNamed() during the
  // loop. Making another stub at a root can therefore add a generated help command, which goes
  // away again when the "help" stub's turn comes.
  for (const CommandStub* stub : std::exchange(stubs_, {})) make(*stub);
}

bool Command::hasChildNamed(std::string_view name) const {
  return std::any_of(children_.begin(), children_.end(),
                     [&](const auto& c) { return nameOfUse(c->use) == name; }) ||
         std::any_of(stubs_.begin(), stubs_.end(),
                     [&](const CommandStub* s) { return nameOfUse(s->use) == name; });
}

void Command::addHelpCommand() {
  auto help = newHelpCommand();
  // The mark tells this command from a caller's own "help", so that addCommand() can drop the one
  // and keep the other.
  help->isHelpCommand_ = true;
  help->parent_ = this;
  children_.push_back(std::move(help));
}

void Command::setUp() {
  // Cleared before the call, so a setup that looks its own command up again does not run twice.
  if (auto* setup = std::exchange(setup_, nullptr)) setup(*this);
}

std::vector<Command*> Command::commands() const {
  std::vector<Command*> out = listedCommands();
  for (Command* c : out) c->setUp();
  return out;
}

std::vector<Command*> Command::listedCommands() const {
  makeAll();
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Commands of equal name keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

Command* Command::findCommand(std::string_view wanted) const {
  for (const auto& c : children_) {
    if (nameOfUse(c->use) == wanted) {
      c->setUp();
      return c.get();
    }
  }
  for (auto it = stubs_.begin(); it != stubs_.end(); ++it) {
    if (nameOfUse((*it)->use) == wanted) {
      // The pointer is copied out because erase() invalidates the iterator. Erasing comes before
      // making, or a later listing would make the same command a second time.
      const CommandStub* stub = *it;
      stubs_.erase(it);
      Command* c = make(*stub);
      c->setUp();
      return c;
    }
  }
  return nullptr;
}

Command* Command::root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

const Command* Command::root() const { return const_cast<Command*>(this)->root(); }

bool Command::isAvailable() const {
  // A command not set up yet is listed: its setup gives it its run function.
  return !isHelpCommand_ && (run || setup_ || hasAvailableSubcommands());
}

bool Command::hasAvailableSubcommands() const {
  // A stub's command is runnable once set up, as for any pending setup.
  if (std::any_of(stubs_.begin(), stubs_.end(),
                  [](const CommandStub* s) { return s->setup != nullptr; })) {
    return true;
  }
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->isAvailable(); });
}

void Command::addGroup(Group g) { groups_.push_back(std::move(g)); }

std::string Command::helpText() const {
  // With both texts empty the result still begins with the two newlines.
  return trimSpace(longText.empty() ? shortText : longText) + "\n\n" + usageText();
}

std::string Command::usageText() const {
  // Names, summaries and groups only: listing the commands sets none up.
  const std::vector<Command*> children = listedCommands();
  const bool hasSubs = hasAvailableSubcommands();
  std::string out = "Usage:";
  if (run) out += "\n  " + useLine();
  if (hasSubs) out += "\n  " + commandPath() + " [command]";

  if (hasSubs) {
    std::size_t namePad = minPadding;
    // Measured over all children, also those that are not listed, so the groups share one column.
    for (const Command* c : children) namePad = std::max(namePad, c->name().size());
    auto listGroup = [&](const std::string& title, auto member) {
      std::string lines;
      for (const Command* c : children) {
        if (c->isAvailable() && member(*c)) {
          lines += "\n  " + padRight(c->name(), namePad) + " " + c->shortText;
        }
      }
      if (!lines.empty()) out += "\n\n" + title + lines;
    };
    // A child without a group falls into the parent's default group, which may itself be empty and
    // then matches no group with a nonempty id.
    auto groupOf = [this](const Command& c) {
      return c.groupId.empty() ? defaultGroup_ : c.groupId;
    };
    if (groups_.empty()) {
      listGroup("Available Commands:", [](const Command&) { return true; });
    } else {
      for (const Group& g : groups_) {
        listGroup(g.title, [&](const Command& c) { return groupOf(c) == g.id; });
      }
      // Commands of no known group would vanish from the listing otherwise.
      listGroup("Additional Commands:", [&](const Command& c) {
        return std::none_of(groups_.begin(), groups_.end(),
                            [&](const Group& g) { return g.id == groupOf(c); });
      });
    }
  }

  if (const FlagSet local = localFlags(); !local.empty()) {
    out += "\n\nFlags:\n" + trimRight(local.usages());
  }
  if (const FlagSet inherited = inheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + trimRight(inherited.usages());
  }

  std::vector<const Command*> topics;
  std::size_t pathPad = minPadding;
  for (const Command* c : children) {
    pathPad = std::max(pathPad, c->commandPath().size());
    // Neither runnable, nor awaiting setup, nor a parent of listable commands: such a child exists
    // just for its text and is shown as a help topic.
    if (!c->run && !c->setup_ && !c->isHelpCommand_ && !c->hasAvailableSubcommands()) {
      topics.push_back(c);
    }
  }
  if (!topics.empty()) {
    out += "\nAdditional help topics:";
    for (const Command* c : topics)
      out += "\n  " + padRight(c->commandPath(), pathPad) + " " + c->shortText;
  }

  if (hasSubs) {
    out +=
        "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

}  // namespace cli
