#pragma once
// Where the trace of HTTP exchanges goes, as ZVELK_DEBUG says: "1" standard
// error, any other value but "" and "0" a file it is appended to.

#include <string>
#include <string_view>

#include "util/error.h"

namespace http {

/// The trace's destination, shared by every exchange of the process.
class TraceOutput {
 public:
  explicit TraceOutput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~TraceOutput();
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  /// Writes `text` with one write where it can, so that lines of processes
  /// appending to the same file do not interleave. A failed write is
  /// dropped: the trace must not change how a command ends.
  void write(std::string_view text) const;

 private:
  int fd_;
  bool owned_;
};

/// The destination of this process: looked at on the first call only, so
/// that nothing happens at start-up. Null when ZVELK_DEBUG is unset, "" or
/// "0". A file is opened with O_APPEND | O_CREAT | O_NOFOLLOW and made 0600
/// when created, without waiting (a named pipe needs a reader already); one
/// that cannot be opened is an error (the same on every call): "ZVELK_DEBUG:
/// cannot open the trace file: open <path>: <reason>", the reason of a named
/// pipe without a reader "a named pipe with no reader".
util::Result<const TraceOutput*> traceOutput();

/// Whether `value` (of ZVELK_DEBUG) sends the trace to standard error: "1".
bool namesStandardError(std::string_view value);

/// Whether this process's trace goes to standard error, as ZVELK_DEBUG says;
/// opens nothing.
bool traceOnStandardError();

/// The destination `value` (of ZVELK_DEBUG) names, as traceOutput() does.
util::Result<std::unique_ptr<TraceOutput>> openTraceOutput(std::string_view value);

}  // namespace http
