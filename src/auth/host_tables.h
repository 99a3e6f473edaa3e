#pragma once
// The built-in service host tables: service key to base URL.

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth {

using HostTable = std::map<std::string, std::string>;

/// The production table (hosts are deployment settings of the build).
HostTable defaultHostTable();
/// Every service on 127.0.0.1 with its fixed port.
HostTable loopbackHostTable();

/// Fails when `url`, the table's entry `key`, has a query or a fragment:
/// the tool appends paths to a base URL, which would then land in them
/// ("http://h/v1/velk?x=1" and "/velks"). The error names the key only.
util::Error checkBaseUrl(std::string_view key, std::string_view url);

/// The line that explains a failure to reach the platform with this
/// build's own hosts: when `errorText` says "Could not resolve host: H" and
/// H is a host of the default table, or the build's upload or update host
/// while ZVELK_UP_HOST or ZVELK_HOSTING_SITE does not replace it, under the
/// placeholder domain ".invalid" (a build made without the platform's
/// addresses). "" otherwise. Only for runs on the default table: a hosts
/// file may name such hosts on purpose.
std::string placeholderHostHint(std::string_view errorText);

}  // namespace auth
