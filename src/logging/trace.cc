/*
 * Hands out one process-wide recorder, created on first use, for sub-tasks and for loggers that
 * are null or not an `xlog::Logger`.
 */
#include "logging/trace.h"

#include "logging/request_logger.h"

namespace logging::trace {

std::shared_ptr<Recorder> Recorder::shadow() { return inertRecorder(); }

std::shared_ptr<Recorder> inertRecorder() {
  static const auto inert = std::make_shared<Recorder>();
  return inert;
}

Recorder& safeRecorder(const rpc::Logger* logger) {
  if (const auto* xl = dynamic_cast<const xlog::Logger*>(logger)) {
    return xl->t();
  }
  return *inertRecorder();
}

}  // namespace logging::trace
