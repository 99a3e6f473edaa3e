#include "commands/errdef.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

bool set = false;
bool del = false;
std::string variable;

util::Error runEnvCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() > 1) {
    return usageError("More than one velk apps provided, only one at a time.");
  }
  return notAvailable("env");
}

util::Error envRun(cli::Command&, const Args& args) { return runEnvCmd(args); }

}  // namespace

void registerEnv(cli::Command& root) {
  auto& cmd = addCommand(root, "env <app>",
                         "Print, set, or delete the velk app environment variables.",
                         "Print, set, or delete the velk app environment variables.\n"
                         "    * List existing environment variables:\n"
                         "        zvelkctl env <app>\n\n"
                         "    * Create or update a environment variable:\n"
                         "        zvelkctl env <app> -s -va1=A1\n"
                         "    or\n"
                         "        zvelkctl env <app> -s -v=a1=A1\n"
                         "    or\n"
                         "        zvelkctl env <app> -s --variable=a1=A1\n\n"
                         "    * Delete a environment variable\n"
                         "        zvelkctl env <app> -d -v=var1\n    ",
                         "other", envRun);
  cmd.flags().boolVarP(&flags::list, "list", 'l', false,
                       "List environment variables of this velk app.");
  cmd.flags().boolVarP(&set, "set", 's', false,
                       "Create or update an environment variables of this velk app. If "
                       "-l/--list flag specified, this flag would be ignored.");
  cmd.flags().boolVarP(&del, "delete", 'd', false,
                       "Delete an environment variable of this velk app.  If -l/--list or "
                       "-s/--set flags specified, this flag would be ignored.");
  cmd.flags().stringVarP(&variable, "variable", 'v', "",
                         "key/value pair of environment variable to set, for delete operation, "
                         "the value part will be ignored.");
}

}  // namespace commands
