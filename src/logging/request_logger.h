#pragma once
// The request-scoped logger: one per command run, carrying the request id
// that every remote call of the run sends, and collecting the X-Log values
// the replies bring back.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/header.h"
#include "logging/leveled_logger.h"
#include "logging/line_operations.h"
#include "logging/message.h"
#include "logging/trace.h"
#include "rpc/logger.h"
#include "util/error.h"

namespace logging::xlog {

/// A unit of work's log. Its line operations (print ... singleStack) write
/// through `logging::Std()` with the request id in the header and follow
/// Std's output level. Not safe for use by several threads at once.
class Logger : public rpc::Logger, public logging::LineOperations<Logger> {
 public:
  /// A logger with id `reqId` whose header set holds only "X-Reqid".
  Logger(std::string reqId, std::shared_ptr<trace::Recorder> rec);

  std::string reqId() const override { return reqId_; }
  /// Appends `logs` to the "X-Log" values, in order.
  void xput(const std::vector<std::string>& logs) override;

  /// A logger for a sub-task: the same id, a fresh header set, a shadow
  /// recorder.
  Logger spawn() const;
  const Header& header() const { return h_; }
  Header& header() { return h_; }
  trace::Recorder& t() const { return *rec_; }
  /// The "X-Log" values collected so far.
  std::vector<std::string> xget() const { return h_.values("X-Log"); }
  /// Forgets the collected "X-Log" values, so that a logger kept for a
  /// loop of calls (log -f) does not grow with every reply.
  void xclear() { h_.del("X-Log"); }

  /// Appends one "X-Log" entry, the operands in a plain join.
  template <class... Args>
  void xlog(const Args&... args) {
    const logging::Value v[sizeof...(Args) + 1] = {logging::toValue(args)..., logging::Value{}};
    append(logging::plainJoin(std::span<const logging::Value>(v, sizeof...(Args))));
  }
  /// Appends one "X-Log" entry, printf-style.
  template <class... Args>
  void xlogf(std::string_view fmt, const Args&... args) {
    append(logging::format(fmt, args...));
  }
  /// Appends `modFn`, then ":" and the whole milliseconds of `dur` when at
  /// least 1 ms, then "/" and the first 32 bytes of `err`'s text when set.
  void xprof2(std::string_view modFn, std::chrono::nanoseconds dur, const util::Error& err);
  /// `xprof2` with the time elapsed since `start`.
  void xprof(std::string_view modFn, std::chrono::steady_clock::time_point start,
             const util::Error& err);
  /// `xprof` with the error `errTrack` points to now (none if null); meant
  /// for scope guards that report a function's outcome as it leaves.
  void xtrack(std::string_view modFn, std::chrono::steady_clock::time_point start,
              const util::Error* errTrack);

 private:
  friend class logging::LineOperations<Logger>;
  void writeLine(int lvl, const logging::CallSite& loc, std::string_view s) const {
    (void)logging::Std().output(reqId_, lvl, loc, s);
  }
  int outputLevel() const { return logging::Std().outputLevel(); }
  void append(std::string entry);

  Header h_;
  std::string reqId_;
  std::shared_ptr<trace::Recorder> rec_;
};

/// A logger with a fresh id from `genReqId` and the inert recorder: the
/// logger every command makes for its remote calls.
Logger newDummy();

}  // namespace logging::xlog
