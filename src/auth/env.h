#pragma once
// The login environment of one invocation: where the services are and how
// requests are authenticated.

#include <memory>
#include <string>

#include "auth/host_tables.h"
#include "auth/oauth.h"
#include "http/transport.h"
#include "util/error.h"

namespace auth {

/// Where the host table of an environment comes from.
enum EnvMode : int {
  ModeDefault = 1,    ///< the built-in table
  ModeLoopback = 2,   ///< the loopback table (--local)
  ModeHostsFile = 6,  ///< the JSON object of strings in `hostsConfigFile` (--config)
};

/// The hosts file read in ModeHostsFile; set by the caller before NewEnv.
extern std::string hostsConfigFile;

struct Env {
  std::string App;
  HostTable Vars;
  http::TransportPtr Transport;  ///< empty until the saved login is restored
  std::shared_ptr<oauth::Transport> OAuth;
  std::string UsagePref;
  int Mode = ModeDefault;
};

/// A new environment for `app` with the host table of `mode` (an EnvMode).
/// In ModeHostsFile a file that cannot be read or parsed writes a fatal line on the leveled
/// logger and comes back as an ExitRequest with status 1.
util::Result<Env> NewEnv(const std::string& app, int mode);

}  // namespace auth
