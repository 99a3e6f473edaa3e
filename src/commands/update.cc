#include "commands/utils.h"
#include "commands/version_info.h"

namespace commands {

void printVersion() { println("Tolva velk command-line tool, version: 4.2"); }

util::Error updateVelkCLI() { return notAvailable("update"); }

}  // namespace commands
