#pragma once
// What the hosting site says about the published build of the tool.

#include <cstdint>
#include <string>

#include "util/error.h"

namespace selfupdate {

/// The hosting site's description of the published file; only Hash is used.
struct CliBinState {
  int64_t Fsize = 0;
  int64_t Uploaded = 0;
  std::string Hash;
  std::string MimeType;
};

/// Reads the description at `url` (a GET, unsigned) into `target`. A null
/// reply decodes to an empty record. Fails with the request's or the
/// decoder's error.
util::Error getJson(const std::string& url, CliBinState& target);

}  // namespace selfupdate
