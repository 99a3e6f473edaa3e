#pragma once
// The storage etag of a file: SHA-1 over 4 MiB blocks, one kind byte in
// front, in URL-safe base64 (28 characters).

#include <cstdint>
#include <string>

#include "http/transport.h"
#include "util/error.h"

namespace selfupdate {

/// Bytes per etag block (4 MiB).
inline constexpr int64_t EtagBlockSize = int64_t{1} << 22;

/// The etag of the file `filename`, read once, sequentially, in constant
/// memory: "F..." (0x16 + SHA-1 of the content) for at most one block, "l..."
/// (0x96 + SHA-1 of the blocks' digests) for more. Fails with the open, stat
/// or read error, e.g. "open /x: no such file or directory".
util::Result<std::string> GetEtag(const std::string& filename);

/// `b` with the 20-byte SHA-1 of everything `r` yields up to its end
/// appended; on a read error (or when SHA-1 is unavailable) only the error.
util::Result<std::string> CalSha1(std::string b, http::Body& r);

}  // namespace selfupdate
