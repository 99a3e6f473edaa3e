#pragma once
// Ready-made request bodies: in-memory text, an open file read as a stream,
// and the concatenation of bodies (e.g. multipart prefix + file + trailer),
// all in constant memory beyond what they are given.

#include <memory>
#include <string>
#include <vector>

#include "http/transport.h"
#include "util/error.h"

namespace http {

/// A body that yields `data`; it can be rewound.
std::unique_ptr<Body> stringBody(std::string data);

/// A body that yields each part to its end, in order; closing closes every
/// part. A part's read error ends the body with that error. It can be
/// rewound when every part can.
std::unique_ptr<Body> concatBody(std::vector<std::unique_ptr<Body>> parts);

/// Reads `fd` from its current offset to the end of the file, or at most
/// `limit` bytes when `limit` >= 0. The descriptor is closed by `close()` only
/// when `ownFd`. `name` labels read errors ("read <name>: <reason>"). It can
/// be rewound (to that offset) when `fd` is a regular file.
std::unique_ptr<Body> fdBody(int fd, bool ownFd, std::string name, int64_t limit = -1);

/// Opens `path` for reading and returns a body over its whole content that
/// owns the descriptor; fails with "open <path>: <reason>".
util::Result<std::unique_ptr<Body>> fileBody(const std::string& path);

/// Reads `body` to its end, discarding the bytes; returns the read error.
util::Error discardAll(Body& body);

}  // namespace http
