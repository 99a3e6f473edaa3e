/*
 * Defines the shared flag variables, with the values they hold until a command line sets them.
 */
#include "cmdkit/flags.h"

namespace commands::flags {

bool local = false;
std::string hostsConfigFile;
bool update = false;
bool showVersion = false;
std::string desc;
int version = 0;
int oldVersion = 0;
bool list = false;
int instIndex = 0;
std::string instRange;

}  // namespace commands::flags
