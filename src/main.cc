// Entry point: runs the root command and turns its error into the final
// log line and exit status.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "log/leveled_logger.h"
#include "util/console.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto& console = util::console();
  util::Error err = commands::rootCmd().execute(args, *console.out, *console.err);
  console.out->flush();
  if (!err) {
    return 0;
  }
  if (const auto* exit = err.as<util::ExitRequest>()) {
    return exit->status();
  }
  logging::process().print(err.text());
  return 1;
}
