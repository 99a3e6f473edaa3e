#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

bool set = false;
bool del = false;
std::string variable;

struct KeyValue {
  std::string key;
  std::string value;
};

// The variable of -v: its key, and for set the value after the first "=".
util::Result<KeyValue> processKeyValuePair() {
  if (variable.empty()) {
    return localError("No variable pair found, please supply it with -v/--variable flag.");
  }
  size_t eq = variable.find('=');
  KeyValue kv{variable.substr(0, eq), ""};
  if (!set) {
    return kv;
  }
  if (eq == std::string::npos) {
    return localError(
        "The environment variable is invalid, please run `zvelkctl help env` for help.");
  }
  kv.value = variable.substr(eq + 1);
  return kv;
}

util::Error runEnvCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  const std::string& app = args[0];
  if (flags::list || (!set && !del)) {
    auto info = client.Info(&xl, app);
    if (!info.ok()) {
      return remoteFailure(xl, "Failed to get environment variables of " + app + ": ", info.error(),
                           CmdEnv);
    }
    if (info.value().Envs.empty()) {
      return localError("No environment variables found for '" + app + "'");
    }
    println("Environment variables of '" + app + "'");
    for (const auto& [name, value] : info.value().Envs) {
      println("\t " + name + " = " + value);
    }
    println("");
    return {};
  }
  auto kv = processKeyValuePair();
  if (!kv.ok()) {
    return kv.error();
  }
  if (set) {
    if (util::Error err = client.ChangeEnv(&xl, app, "set", kv.value().key, kv.value().value)) {
      return remoteFailure(xl, "Failed to set environment variables of " + app + ": ", err, CmdEnv);
    }
  } else if (util::Error err = client.ChangeEnv(&xl, app, "del", kv.value().key, "")) {
    return remoteFailure(xl, "Failed to delete environment " + app + ": ", err, CmdEnv);
  }
  println("Succeed.");
  return {};
}

util::Error envRun(cli::Command&, const Args& args) { return runEnvCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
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
           envRun);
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

}  // namespace

extern const CommandEntry kEnvCommand{"env <app>",
                                      "Print, set, or delete the velk app environment variables.",
                                      "other", setupCommand};

}  // namespace commands
