#pragma once
// The login environment of one invocation: where the services are and how
// requests are authenticated.

#include <memory>
#include <string>

#include "auth/host_tables.h"
#include "auth/oauth.h"
#include "rpc/http.h"
#include "util/error.h"

namespace auth {

/// The hosts file read in mode 6; set by the caller before NewEnv.
extern std::string hostsConfigFile;

struct Env {
  std::string App;
  HostTable Vars;
  rpc::TransportPtr Transport;  ///< empty until the saved login is restored
  std::shared_ptr<oauth::Transport> OAuth;
  std::string UsagePref;
  int Mode = 1;
};

/// A new environment for `app`. `mode` 1: default host table, 2: loopback
/// table, 6: the JSON object of strings in `hostsConfigFile`. In mode 6 a
/// file that cannot be read or parsed writes a fatal line on the leveled
/// logger and comes back as an ExitRequest with status 1.
util::Result<Env> NewEnv(const std::string& app, int mode);

}  // namespace auth
