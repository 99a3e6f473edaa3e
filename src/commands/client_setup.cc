#include "commands/client_setup.h"

#include "commands/flags.h"

namespace commands {

util::Result<auth::Env> GetVelkEnv(const std::string& app) {
  int mode = 1;
  if (flags::local) {
    mode = 2;
  }
  if (!flags::hostsConfigFile.empty()) {
    mode = 6;
  }
  auth::hostsConfigFile = flags::hostsConfigFile;
  return auth::NewEnv(app, mode);
}

}  // namespace commands
