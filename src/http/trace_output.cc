#include "http/trace_output.h"

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"

namespace http {

TraceOutput::~TraceOutput() {
  if (owned_) {
    ::close(fd_);
  }
}

void TraceOutput::write(std::string_view text) const { (void)util::writeAll(fd_, text); }

bool namesStandardError(std::string_view value) { return value == "1"; }

bool traceOnStandardError() {
  const char* v = std::getenv("ZVELK_DEBUG");
  return v != nullptr && namesStandardError(v);
}

util::Result<std::unique_ptr<TraceOutput>> openTraceOutput(std::string_view value) {
  if (value.empty() || value == "0") {
    return std::unique_ptr<TraceOutput>();
  }
  if (namesStandardError(value)) {
    return std::make_unique<TraceOutput>(STDERR_FILENO, false);
  }
  // Not following a link keeps a planted symbolic link from turning the
  // trace into a write to a file of the attacker's choosing.
  // O_NONBLOCK: a named pipe without a reader must not hold the tool up
  // before its first request; one with a reader (a viewer) is fine.
  std::string path(value);
  util::Result<util::OwnedFd> fd = util::openFile(
      path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (!fd.ok()) {
    struct stat st {};
    std::string reason = ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                             ? "open " + path + ": a named pipe with no reader"
                             : fd.error().text();
    return util::Error::plain("ZVELK_DEBUG: cannot open the trace file: " + reason);
  }
  // Writes wait as usual: a viewer that reads slowly loses no line.
  int flags = ::fcntl(fd.value().get(), F_GETFL);
  if (flags >= 0) {
    (void)::fcntl(fd.value().get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return std::make_unique<TraceOutput>(fd.value().release(), true);
}

util::Result<const TraceOutput*> traceOutput() {
  // Never freed: a body still open while static objects are destroyed at
  // exit may still write its last line.
  static const auto* out = [] {
    const char* v = std::getenv("ZVELK_DEBUG");
    return new util::Result<std::unique_ptr<TraceOutput>>(openTraceOutput(v == nullptr ? "" : v));
  }();
  if (!out->ok()) {
    return out->error();
  }
  return static_cast<const TraceOutput*>(out->value().get());
}

}  // namespace http
