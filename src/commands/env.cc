/*
 * Lists, sets or deletes the environment variables of one app. setupFrom<kEnv> ties the flags to
 * runEnvCmd, which opens the session first, then either prints the variables from the hub's Info
 * reply or has processKeyValuePair split the -v text and sends the change with ChangeEnv. Listing
 * wins over setting, and setting over deleting.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct EnvOptions {
  bool list = false;
  bool set = false;
  bool del = false;
  std::string variable;
};

void bindFlags(cli::FlagSet& flags, EnvOptions& o) {
  flags.boolVarP(&o.list, "list", 'l', false, "List environment variables of this velk app.");
  flags.boolVarP(&o.set, "set", 's', false,
                 "Create or update an environment variables of this velk app. If "
                 "-l/--list flag specified, this flag would be ignored.");
  flags.boolVarP(&o.del, "delete", 'd', false,
                 "Delete an environment variable of this velk app.  If -l/--list or "
                 "-s/--set flags specified, this flag would be ignored.");
  flags.stringVarP(&o.variable, "variable", 'v', "",
                   "key/value pair of environment variable to set, for delete operation, "
                   "the value part will be ignored.");
}

struct KeyValue {
  std::string key;
  std::string value;
};

// The variable of -v: its key, and for set the value after the first "=".
util::Result<KeyValue> processKeyValuePair(const EnvOptions& o) {
  if (o.variable.empty()) {
    return localError("No variable pair found, please supply it with -v/--variable flag.");
  }
  size_t eq = o.variable.find('=');
  // Without an "=", eq is npos and substr takes the whole text, so "var1" becomes the key as it
  // stands.
  KeyValue kv{o.variable.substr(0, eq), ""};
  // Delete needs only the key, so it returns before the check for "=" and drops whatever followed
  // it.
  if (!o.set) {
    return kv;
  }
  if (eq == std::string::npos) {
    return localError(
        "The environment variable is invalid, please run `zvelkctl help env` for help.");
  }
  // A trailing "=" is accepted: "a1=" sets a1 to the empty string.
  kv.value = o.variable.substr(eq + 1);
  return kv;
}

// The variable is looked at after the login, as it always was.
util::Error runEnvCmd(const EnvOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  const std::string& app = in.args[0];
  // With none of the three flags given the command lists, so plain `env <app>` changes nothing.
  if (o.list || (!o.set && !o.del)) {
    auto info = client.Info(&xl, app);
    if (!info.ok()) {
      return in.fail("Failed to get environment variables of " + app + ": ", info.error(), CmdEnv);
    }
    // An app without variables ends in an error, not in an empty listing.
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
  auto kv = processKeyValuePair(o);
  if (!kv.ok()) {
    return kv.error();
  }
  // -s is tested before -d, in step with processKeyValuePair, which also goes by o.set; with both
  // flags given the variable is set.
  if (o.set) {
    if (util::Error err = client.ChangeEnv(&xl, app, "set", kv.value().key, kv.value().value)) {
      return in.fail("Failed to set environment variables of " + app + ": ", err, CmdEnv);
    }
  } else if (util::Error err = client.ChangeEnv(&xl, app, "del", kv.value().key, "")) {
    return in.fail("Failed to delete environment " + app + ": ", err, CmdEnv);
  }
  println("Succeed.");
  return {};
}

constexpr Shape<EnvOptions> kEnv{
    .longText =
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
    .apps = AppRule::One,
    .flags = bindFlags,
    .worker = runEnvCmd,
};

}  // namespace

// A const at namespace scope is private to its source file by default; extern makes the entry
// visible to the rest of the program.
extern const CommandEntry kEnvCommand{"env <app>",
                                      "Print, set, or delete the velk app environment variables.",
                                      "other", setupFrom<kEnv>};

}  // namespace commands
