#pragma once
// The built-in service host tables: service key to base URL.

#include <map>
#include <string>

namespace auth {

using HostTable = std::map<std::string, std::string>;

/// The production table (hosts are deployment settings of the build).
HostTable defaultHostTable();
/// Every service on 127.0.0.1 with its fixed port.
HostTable loopbackHostTable();

}  // namespace auth
