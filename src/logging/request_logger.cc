/*
 * Builds X-Log entries for one unit of work and keeps them in the header set beside its X-Reqid.
 * The timing calls run from xtrack through xprof to xprof2, which formats the entry; each entry
 * also goes to the recorder, as a key and value or as a timed span.
 */
#include "logging/request_logger.h"

#include <utility>

#include "logging/req_id.h"

namespace logging::xlog {

Logger::Logger(std::string reqId, std::shared_ptr<trace::Recorder> rec)
    : reqId_(std::move(reqId)), rec_(std::move(rec)) {
  // Reads the member, since the parameter `reqId` has already been moved from.
  h_.set("X-Reqid", reqId_);
}

void Logger::xput(const std::vector<std::string>& logs) {
  for (const std::string& entry : logs) {
    append(entry);
  }
}

Logger Logger::spawn() const { return Logger(reqId_, rec_->shadow()); }

void Logger::append(std::string entry) {
  // The recorder reads the entry before it is moved into the header set.
  rec_->kv("X-Log", entry);
  h_.add("X-Log", std::move(entry));
}

void Logger::xprof2(std::string_view modFn, std::chrono::nanoseconds dur, const util::Error& err) {
  std::string entry(modFn);
  if (dur >= std::chrono::milliseconds(1)) {
    entry += ':';
    entry += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(dur).count());
  }
  if (err) {
    entry += '/';
    entry += err.text().substr(0, 32);
  }
  // Only a length is given, so the span is taken to end now and to start `dur` earlier.
  const auto end = std::chrono::steady_clock::now();
  rec_->prof(entry, end - std::chrono::duration_cast<std::chrono::steady_clock::duration>(dur),
             end);
  h_.add("X-Log", std::move(entry));
}

void Logger::xprof(std::string_view modFn, std::chrono::steady_clock::time_point start,
                   const util::Error& err) {
  xprof2(modFn, std::chrono::steady_clock::now() - start, err);
}

void Logger::xtrack(std::string_view modFn, std::chrono::steady_clock::time_point start,
                    const util::Error* errTrack) {
  xprof(modFn, start, errTrack != nullptr ? *errTrack : util::Error());
}

Logger newDummy() { return Logger(genReqId(), trace::inertRecorder()); }

}  // namespace logging::xlog
