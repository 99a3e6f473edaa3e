#pragma once
// How the hub's records are shown: times and access modes.

#include <cstdint>
#include <ctime>
#include <string>

namespace cmdkit {

/// "2016-10-12 14:03:05 +0800 CST" in the local time zone.
std::string formatLocalTime(std::time_t t);

/// "2016-10-26 14:11:05.5 +0800 CST" in the local time zone, from
/// nanoseconds since the Unix epoch; the fraction loses its trailing zeros
/// and is left out when zero.
std::string formatLocalTimeNs(int64_t nanos);

/// Name of an access mode number: PUBLIC, PROTECTED, PRIVATE or UNKNOWN.
std::string aclModeName(int mode);

}  // namespace cmdkit
