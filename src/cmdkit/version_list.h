#pragma once
// Printing shared by the version commands.

#include <cstdint>
#include <string>
#include <vector>

#include "hub/client.h"
#include "hub/records.h"
#include "logging/request_logger.h"
#include "util/error.h"

namespace cmdkit {

/// The version block: "version:", "state:", "description:" and "createAt:"
/// lines (local time), then an empty line.
std::string formatImgInfo(const hub::ImageInfo& info);

/// Prints the version block of `info`.
void printImgInfo(const hub::ImageInfo& info);

/// Lists version `ver` of `app` (all when 0): the app header, then the
/// blocks newest first, or the "No version found" hint. Fails with a -2
/// "Failed to fetch version for the app: '<app>', " error.
util::Error listVersions(const hub::Client& client, logging::xlog::Logger& xl,
                         const std::string& app, int32_t ver);

/// One line per outcome: "Remove version <n>: " and the translated message.
void printRmVersionRets(const std::vector<hub::RmVersionRet>& rets);

}  // namespace cmdkit
