#include "logging/leveled_logger.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <time.h>

#include "util/console.h"
#include "util/time_source.h"

namespace logging {
namespace {

// Appends `v` in decimal, zero-padded on the left to `width` characters,
// the sign included (as printf's "%0*lld"). Not with printf itself: a usage
// error's log line would be its only use on the way, and start-up pays for
// every part of the C library it touches.
void appendPadded(std::string& buf, long long v, int width) {
  char digits[24];
  const unsigned long long mag =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  const auto end = std::to_chars(digits, digits + sizeof digits, mag).ptr;
  const int len = static_cast<int>(end - digits) + (v < 0 ? 1 : 0);
  if (v < 0) {
    buf += '-';
  }
  if (len < width) {
    buf.append(static_cast<size_t>(width - len), '0');
  }
  buf.append(digits, end);
}

std::string_view shortFile(std::string_view file, int flag) {
  if ((flag & FlagModule) != 0) {
    const size_t at = file.rfind("/src/");
    return at == std::string_view::npos ? file : file.substr(at + 5);
  }
  const size_t at = file.rfind('/');
  return at == std::string_view::npos ? file : file.substr(at + 1);
}

}  // namespace

Logger::Logger(std::shared_ptr<Writer> out, std::string prefix, int flag)
    : prefix_(std::move(prefix)), flag_(flag), out_(std::move(out)) {}

util::Error Logger::output(std::string_view reqId, int lvl, const Caller& caller,
                           std::string_view s) {
  if (lvl < outputLevel()) {
    return {};
  }
  if (lvl < 0 || lvl >= kLevelCount) {
    return util::Error::plain("log level out of range: " + std::to_string(lvl));
  }
  const auto now = util::timeSource().now();
  std::lock_guard<std::mutex> lock(mu_);
  // The caller's location came with the call, so there is nothing to look up
  // with the lock released.
  ++levelStats_[static_cast<size_t>(lvl)];

  buf_.clear();
  buf_ += prefix_;
  if ((flag_ & (FlagDate | FlagTime | FlagMicroseconds)) != 0) {
    const time_t secs = std::chrono::system_clock::to_time_t(now);
    struct tm tm {};
    localtime_r(&secs, &tm);
    if ((flag_ & FlagDate) != 0) {
      appendPadded(buf_, tm.tm_year + 1900LL, 4);
      buf_ += '/';
      appendPadded(buf_, tm.tm_mon + 1, 2);
      buf_ += '/';
      appendPadded(buf_, tm.tm_mday, 2);
      buf_ += ' ';
    }
    if ((flag_ & (FlagTime | FlagMicroseconds)) != 0) {
      appendPadded(buf_, tm.tm_hour, 2);
      buf_ += ':';
      appendPadded(buf_, tm.tm_min, 2);
      buf_ += ':';
      appendPadded(buf_, tm.tm_sec, 2);
      if ((flag_ & FlagMicroseconds) != 0) {
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
            std::chrono::seconds(1);
        buf_ += '.';
        appendPadded(buf_, micros.count(), 6);
      }
      buf_ += ' ';
    }
  }
  if (!reqId.empty()) {
    buf_ += '[';
    buf_ += reqId;
    buf_ += ']';
  }
  if ((flag_ & FlagLevel) != 0) {
    buf_ += levels[lvl];
  }
  if ((flag_ & (FlagLongFile | FlagShortFile)) != 0) {
    std::string_view file = caller.file;
    const bool known = !file.empty();
    if (!known) {
      file = "???";
    } else if ((flag_ & FlagShortFile) != 0) {
      file = shortFile(file, flag_);
    }
    buf_ += ' ';
    buf_ += file;
    buf_ += ':';
    buf_ += std::to_string(known ? caller.line : 0);
    buf_ += ": ";
  }
  buf_ += s;
  if (!s.empty() && s.back() != '\n') {
    buf_ += '\n';
  }
  return out_->write(buf_);
}

std::array<int64_t, kLevelCount> Logger::stat() const {
  std::lock_guard<std::mutex> lock(mu_);
  return levelStats_;
}

int Logger::flags() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flag_;
}

void Logger::setFlags(int flag) {
  std::lock_guard<std::mutex> lock(mu_);
  flag_ = flag;
}

std::string Logger::prefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefix_;
}

void Logger::setPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

void Logger::setOutputLevel(int lvl) {
  std::lock_guard<std::mutex> lock(mu_);
  level_.store(lvl, std::memory_order_relaxed);
}

// Both loggers are never destroyed, so that lines written while static
// objects are torn down at exit still have somewhere to go.
Logger& Std() {
  static Logger* const shared = new Logger(stderrWriter(), "", FlagStd);
  return *shared;
}

Logger& process() {
  static Logger* const p = new Logger(stderrWriter(), "", FlagDate | FlagTime);
  return *p;
}

void setOutputLevel(int lvl) { Std().setOutputLevel(lvl); }

void exitFatal() {
  util::console().out->flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace logging
