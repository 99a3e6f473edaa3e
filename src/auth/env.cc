/*
 * Picks the host table for one invocation and builds the login environment over it. hostTableFor
 * turns a mode into a table and reads a file only for EnvMode::HostsFile; NewEnv takes such a
 * table and derives the OAuth token endpoint from its "acc" entry. TryLogin later decides which
 * transport the environment uses.
 */
#include "auth/env.h"

#include "logging/leveled_logger.h"
#include "util/json_fields.h"
#include "util/settings.h"
#include "util/small_file.h"
#include "util/sys_error.h"

namespace auth {

namespace {

constexpr const char* AUTHORIZATION_ENDPOINT = "<AuthURL>";
constexpr const char* REDIRECT_URI = "<RedirectURL>";

// Hands back an exit request instead of ending the process here, so callers still unwind normally.
util::Error fatal(const std::string& text) {
  (void)logging::Std().output({}, logging::LevelFatal, logging::CallSite::here(), text);
  return util::Error::make<util::ExitRequest>(1);
}

util::Result<HostTable> readHostsFile(const std::string& path) {
  util::Result<std::string> text = util::readSmallFile(path);
  if (!text.ok()) {
    return text.error();
  }
  // Every complaint about the file names it: the user may pass several.
  auto named = [&](const util::Error& err) { return util::Error::plain(path + ": " + err.text()); };
  auto doc = util::parseJson(text.value());
  if (!doc.ok()) {
    return named(doc.error());
  }
  // Valid JSON of another kind, such as an array, is refused here, before its members are decoded.
  if (!doc.value().is_object()) {
    return named(util::Error::plain("json: cannot decode " +
                                    util::json_detail::kindOf(doc.value()) +
                                    " into value of type map[string]string"));
  }
  HostTable table;
  if (util::Error err = util::decodeJson(doc.value(), table)) {
    return named(err);
  }
  return table;
}

}  // namespace

util::Result<HostTable> hostTableFor(EnvMode mode, const std::string& hostsFile) {
  switch (mode) {
    case EnvMode::Loopback:
      return loopbackHostTable();
    case EnvMode::HostsFile: {
      auto table = readHostsFile(hostsFile);
      if (!table.ok()) {
        // The reason goes to the log only; the caller receives just the exit status.
        return fatal(table.error().text());
      }
      return table;
    }
    case EnvMode::Default:
      break;
  }
  return defaultHostTable();
}

Env NewEnv(const std::string& app, EnvMode mode, HostTable vars) {
  Env env;
  env.Vars = std::move(vars);
  auto it = env.Vars.find("acc");
  std::string tokenUrl = (it == env.Vars.end() ? std::string() : it->second) + "/oauth2/token";

  auto config = std::make_shared<oauth::Config>();
  config->clientId = util::settings::clientId();
  config->clientSecret = util::settings::clientSecret();
  config->scope = "Scope";
  config->authUrl = AUTHORIZATION_ENDPOINT;
  config->tokenUrl = tokenUrl;
  // NewEnv has no error result, so the complaint about a base URL with a query or fragment is
  // stored in the configuration as text.
  if (it != env.Vars.end()) {
    config->tokenUrlError = checkBaseUrl(it->first, it->second).text();
  }
  config->redirectUrl = REDIRECT_URI;
  env.OAuth = std::make_shared<oauth::Transport>(config, nullptr, nullptr);
  env.App = app;
  env.UsagePref = app + " ";
  env.Mode = mode;
  return env;
}

}  // namespace auth
