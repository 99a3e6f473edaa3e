#pragma once
// The environment and hub client every remote command starts from.

#include <string>

#include "auth/env.h"
#include "util/error.h"

namespace commands {

/// The login environment for `app`, with the host table chosen by --local
/// and --config (a hosts file wins over --local).
util::Result<auth::Env> GetVelkEnv(const std::string& app);

}  // namespace commands
