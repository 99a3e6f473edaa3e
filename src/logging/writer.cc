#include "logging/writer.h"

#include <cstring>

#include <unistd.h>

#include "util/console.h"
#include "util/display_text.h"
#include "util/files.h"

namespace logging {
namespace {

class StderrWriter : public Writer {
 public:
  util::Error write(std::string_view data) override {
    // A log line is a message for a person, whatever it quotes (a server's
    // text, a file name): shown as the console shows everything.
    const std::string shown = util::escapeControls(data);
    util::Output& err = util::console().err->bytes();
    if (&err != &util::stderrOutput()) {
      err.write(shown);
      return err.flush() == 0 ? util::Error() : util::Error::plain("write to error stream failed");
    }
    // One write(2) for the whole line keeps lines of concurrent writers
    // apart; only a short write needs more.
    if (int e = util::writeAll(STDERR_FILENO, shown)) {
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
  return data_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  data_.clear();
}

}  // namespace logging
