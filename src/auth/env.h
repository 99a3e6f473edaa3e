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

/// Where the host table of an environment comes from; the numbers are the
/// platform's.
enum class EnvMode : int {
  Default = 1,    ///< the built-in table
  Loopback = 2,   ///< the loopback table (--local)
  HostsFile = 6,  ///< a JSON object of strings in a file (--config)
};

struct Env {
  std::string App;
  HostTable Vars;
  http::TransportPtr Transport;  ///< empty until the saved login is restored
  std::shared_ptr<oauth::Transport> OAuth;
  std::string UsagePref;
  EnvMode Mode = EnvMode::Default;
};

/// The host table of `mode`; in EnvMode::HostsFile the one in `hostsFile`,
/// read whole (a pipe works, once). A file that cannot be read or parsed
/// writes a fatal line on the leveled logger and comes back as an
/// ExitRequest with status 1.
util::Result<HostTable> hostTableFor(EnvMode mode, const std::string& hostsFile);

/// A new environment for `app` over the host table `vars` of `mode`; no
/// login restored.
Env NewEnv(const std::string& app, EnvMode mode, HostTable vars);

}  // namespace auth
