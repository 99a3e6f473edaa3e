/*
 * Builds the help command and resolves the words given to it into the command whose help text is
 * printed. The run function forwards to runHelpCommand, which starts at the tree's root and looks
 * up each word on the command found so far.
 */
#include "cli/help_command.h"

#include "cli/command.h"
#include "cli/go_quote.h"
#include "util/console.h"

namespace cli {

std::unique_ptr<Command> newHelpCommand() {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->shortText = "Help about any command";
  help->longText =
      "Help prints the help text of the command named by its arguments,\n"
      "or of the whole tool when no command is named.";
  // Called directly (not through execute), it has only the console to print to.
  help->run = [](Command& self, const std::vector<std::string>& args) {
    return runHelpCommand(self, args, *util::console().out, *util::console().err);
  };
  return help;
}

util::Error runHelpCommand(Command& help, const std::vector<std::string>& args, util::Output& out,
                           util::Output& err) {
  Command* root = help.root();
  Command* topic = root;
  for (const auto& word : args) {
    topic = topic->findCommand(word);
    if (!topic) {
      // Names all the words, not just the one that failed, and prints the root's usage because
      // `topic` is null here.
      err << "Unknown help topic " << goList(args) << "." << root->usageText();
      return {};
    }
  }
  out << topic->helpText();
  return {};
}

}  // namespace cli
