#pragma once
// The daemon's progress stream: a sequence of JSON objects ("status", "id",
// "progress", "stream", "aux", "error"/"errorDetail"), rendered for an
// output that is not a terminal.

#include <string_view>

#include "http/transport.h"
#include "util/error.h"
#include "util/output.h"

namespace docker {

/// Writes one line per message: the layer id and ": " when there is one,
/// the status, and the progress text after a blank when there is one; a
/// "stream" message is written as it is; "aux" messages and messages with
/// nothing to show write nothing. Ends with the message's error when one
/// carries "error" or "errorDetail", and with an error when the stream
/// cannot be read, holds something other than JSON objects, ends inside a
/// message ("unexpected EOF") or holds a message over 1 MiB. Reads the
/// stream to its end otherwise; does not close it.
util::Error renderJsonMessages(http::Body& in, util::Output& out);

/// The same over bytes already in memory (fuzzing, tests).
util::Error renderJsonMessages(std::string_view in, util::Output& out);

}  // namespace docker
