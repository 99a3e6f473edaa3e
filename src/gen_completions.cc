// Build-time generator of the shell completion scripts: writes
// <dir>/zvelkctl.bash and <dir>/_zvelkctl from the tool's own command tree,
// so that completion can never drift from the commands and flags it has.

#include <cstdio>
#include <string>

#include <fcntl.h>

#include "cli/completion.h"
#include "commands/registry.h"
#include "util/files.h"
#include "util/sys_error.h"

namespace {

util::Error writeFile(const std::string& path, const std::string& content) {
  util::Result<util::OwnedFd> fd = util::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd.ok()) return fd.error();
  if (int err = util::writeAll(fd.value().get(), content)) {
    return util::sysError("write", path, err);
  }
  if (int err = fd.value().close()) return util::sysError("close", path, err);
  return {};
}

}  // namespace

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
    if (util::Error err = writeFile(path, text)) {
      std::fprintf(stderr, "%s: %s\n", argv[0], err.text().c_str());
      return 1;
    }
  }
  return 0;
}
