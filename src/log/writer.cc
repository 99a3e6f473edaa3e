/*
 * Provides two destinations for log lines: the error stream, through one shared writer without
 * state of its own, and a string in memory guarded by a mutex.
 */
#include "log/writer.h"

#include <cstring>

#include <unistd.h>

#include "util/console.h"
#include "util/files.h"

namespace logging {
namespace {

class StderrWriter : public Writer {
 public:
  util::Error write(std::string_view data) override {
    util::Output* err = util::console().err;
    // A redirected error stream is written through its own object and flushed at once, so a
    // failure is returned by this very call.
    if (err != &util::stderrOutput()) {
      err->write(data);
      return err->flush() == 0 ? util::Error() : util::Error::plain("write to error stream failed");
    }
    // One write(2) for the whole line keeps lines of concurrent writers
    // apart; only a short write needs more.
    if (int e = util::writeAll(STDERR_FILENO, data)) {
      return util::Error::plain(std::string("write /dev/stderr: ") + std::strerror(e));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Writer> stderrWriter() {
  static const auto w = std::make_shared<StderrWriter>();
  return w;
}

util::Error StringWriter::write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  data_ += data;
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copied under the lock, so later writes do not affect the result.
  return data_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  data_.clear();
}

}  // namespace logging
