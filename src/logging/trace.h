#pragma once
// The span recorder handed to remote calls and request loggers. This tool
// traces nothing: the only recorder is the inert one, whose operations do
// nothing, so no trace header is ever sent and bodies are not wrapped.

#include <chrono>
#include <memory>
#include <string_view>

namespace rpc {
class Logger;
}

namespace logging::trace {

/// A span recorder; every operation of this one is a no-op.
class Recorder {
 public:
  /// The recorder of a sub-span; this one.
  Recorder& child() { return *this; }
  /// The recorder of an outgoing call; this one.
  Recorder& client() { return *this; }
  /// Would put the span's context into the request's headers.
  template <class Request>
  void inject(Request& /*req*/) {}
  template <class T>
  void tag(std::string_view /*key*/, const T& /*value*/) {}
  template <class T>
  void kv(std::string_view /*key*/, const T& /*value*/) {}
  template <class T>
  void flattenKV(std::string_view /*key*/, const T& /*value*/) {}
  void prof(std::string_view /*name*/, std::chrono::steady_clock::time_point /*start*/,
            std::chrono::steady_clock::time_point /*end*/) {}
  void finish() {}
  /// A recorder for a sub-task; the shared inert one.
  std::shared_ptr<Recorder> shadow();
};

/// The shared inert recorder.
std::shared_ptr<Recorder> inertRecorder();

/// The recorder of `logger` when it has one (a request logger), else the
/// inert recorder. `logger` may be null.
Recorder& safeRecorder(const rpc::Logger* logger);

}  // namespace logging::trace
