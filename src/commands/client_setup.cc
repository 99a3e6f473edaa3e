/*
 * Turns the global host flags into a login environment, and that into the hub client and request
 * logger of a command. openHubSession calls obtainReqClient, which calls GetVelkEnv; an error on
 * that path is passed up unchanged. withHostHint reads the same flags when an error text is
 * finished.
 */
#include "commands/client_setup.h"

#include "auth/host_tables.h"
#include "auth/login.h"
#include "commands/errdef.h"
#include "commands/flags.h"

namespace commands {

util::Result<auth::Env> GetVelkEnv(const std::string& app) {
  int mode = 1;
  if (flags::local) {
    mode = 2;
  }
  // Tested last so that it overrides: with both flags set, mode goes from 1 to 2 to 6.
  if (!flags::hostsConfigFile.empty()) {
    mode = 6;
  }
  auth::hostsConfigFile = flags::hostsConfigFile;
  return auth::NewEnv(app, mode);
}

util::Result<hub::Client> obtainReqClient() {
  auto env = GetVelkEnv("zvelk");
  if (!env.ok()) {
    return env.error();
  }
  auto it = env.value().Vars.find("velkhub");
  if (it == env.value().Vars.end()) {
    return localError("velkhub service not found!");
  }
  if (util::Error err = auth::TryLogin(env.value())) {
    return err;
  }
  hub::Client client;
  client.Host = it->second;
  client.Conn = rpc::Client(rpc::HttpClient(env.value().Transport));
  return client;
}

util::Result<HubSession> openHubSession() {
  xlog::Logger xl = xlog::newDummy();
  auto client = obtainReqClient();
  if (!client.ok()) {
    return client.error();
  }
  return HubSession{std::move(xl), std::move(client).value()};
}

std::string withHostHint(std::string errorText) {
  if (flags::local || !flags::hostsConfigFile.empty()) {
    return errorText;
  }
  if (std::string hint = auth::placeholderHostHint(errorText); !hint.empty()) {
    errorText += "\n" + hint;
  }
  return errorText;
}

}  // namespace commands
