#pragma once
// Destinations of log lines.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"

namespace logging {

/// A writable destination. Each `write` gets one whole line; it fails with
/// the destination's error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual util::Error write(std::string_view data) = 0;
};

/// Standard error: file descriptor 2 written directly, or the output that
/// `util::console().err` points to when a test has redirected it. Control
/// characters are written escaped (util::escapeControls).
std::shared_ptr<Writer> stderrWriter();

/// Collects everything written, for tests and in-memory logs.
class StringWriter : public Writer {
 public:
  util::Error write(std::string_view data) override;
  /// Everything written so far.
  std::string str() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::string data_;
};

}  // namespace logging
