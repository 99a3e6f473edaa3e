#include "cmdkit/progress_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#include "http/trace_output.h"
#include "util/files.h"
#include "util/time_source.h"

namespace cmdkit {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Erases from the cursor to the end of the line: written after "\r" and the
// text, it removes what is left of a longer line drawn before.
constexpr const char* kEraseLine = "\x1b[K";

std::string count(int64_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

}  // namespace

std::string byteSize(int64_t n) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) {
    return std::to_string(n) + " B";
  }
  double v = static_cast<double>(n) / 1024;
  size_t u = 0;
  // Past 999.9 the unit changes, so that the text never reads "1024.0 KiB".
  while (v >= 999.95 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}

ProgressLine::ProgressLine(int fd, int width) : fd_(fd), width_(width) {}

ProgressLine::~ProgressLine() { clear(); }

std::unique_ptr<ProgressLine> ProgressLine::onStandardError() {
  if (::isatty(STDERR_FILENO) != 1) {
    return nullptr;
  }
  // The HTTP trace on standard error would write into the line.
  if (http::traceOnStandardError()) {
    return nullptr;
  }
  struct winsize ws {};
  int width = 80;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
  }
  return std::make_unique<ProgressLine>(STDERR_FILENO, width);
}

bool ProgressLine::due(Phase phase) {
  if (broken_) {
    return false;
  }
  const auto now = util::timeSource().now();
  if (phase != phase_) {
    phase_ = phase;
    phaseStart_ = now;
  } else if (shown_ && now - lastDraw_ < kRedrawEvery) {
    return false;
  }
  lastDraw_ = now;
  return true;
}

std::string ProgressLine::rate(int64_t bytes) const {
  const double secs = std::chrono::duration<double>(lastDraw_ - phaseStart_).count();
  // Too early for a rate that means anything.
  if (secs < 0.05) {
    return "";
  }
  return ", " + byteSize(static_cast<int64_t>(static_cast<double>(bytes) / secs)) + "/s";
}

void ProgressLine::archiving(int64_t files, int64_t bytes) {
  if (due(Phase::Archiving)) {
    draw("archiving: " + count(files) + ", " + byteSize(bytes) + rate(bytes));
  }
}

void ProgressLine::uploading(int64_t filesSent, int64_t files, int64_t sent, int64_t total) {
  if (due(Phase::Uploading)) {
    const int64_t pct = total > 0 ? sent * 100 / total : 100;
    draw("uploading: " + std::to_string(filesSent) + " of " + count(files) + ", " + byteSize(sent) +
         " of " + byteSize(total) + " (" + std::to_string(pct) + "%)" + rate(sent));
  }
}

void ProgressLine::draw(std::string text) {
  // A line as wide as the terminal would wrap, and "\r" would then go back
  // to the start of the second row only.
  if (width_ > 1 && text.size() > static_cast<size_t>(width_ - 1)) {
    text.resize(static_cast<size_t>(width_ - 1));
  }
  if (util::writeAll(fd_, "\r" + text + kEraseLine) != 0) {
    broken_ = true;
  }
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) {
    return;
  }
  shown_ = false;
  if (!broken_ && util::writeAll(fd_, std::string("\r") + kEraseLine) != 0) {
    broken_ = true;
  }
}

}  // namespace cmdkit
