// Build-time generator of the shell completion scripts: writes
// <dir>/zvelkctl.bash and <dir>/_zvelkctl from the tool's own command tree,
// so that completion can never drift from the commands and flags it has.

#include <cstdio>
#include <string>

#include "cli/completion.h"
#include "commands/root.h"
#include "util/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const cli::Command& root = commands::rootCmd();
  const std::string name = root.name();
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on some
  // chains of string concatenation.
  std::string bashPath = argv[1];
  bashPath += '/';
  bashPath += name;
  bashPath += ".bash";
  std::string zshPath = argv[1];
  zshPath += "/_";
  zshPath += name;
  for (const auto& [path, text] : {std::pair{bashPath, cli::bashCompletion(root)},
                                   std::pair{zshPath, cli::zshCompletion(root)}}) {
    if (util::Error err = util::writeFile(path, text)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], err.text().c_str());
      return 1;
    }
  }
  return 0;
}
