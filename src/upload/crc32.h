#pragma once
// CRC-32 (IEEE, the zip/PNG polynomial) of a file, through zlib loaded on
// first use.

#include <cstdint>
#include <string>

#include "util/error.h"

namespace upload {

/// CRC-32 of `fd` read from its current offset to the end. On a read error
/// the result holds both the checksum of what was read and the error
/// ("read <name>: <reason>"); fails without a value when zlib is missing.
util::Result<uint32_t> getFileCrc32(int fd, const std::string& name);

}  // namespace upload
