#include "logging/req_id.h"

#include <chrono>
#include <cstdint>

#include <unistd.h>

#include "util/base64.h"

namespace logging::xlog {
namespace {

// Read once, on the first id; ids keep the pid of the process that started.
uint32_t pid() {
  static const uint32_t p = static_cast<uint32_t>(::getpid());
  return p;
}

void putLittleEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>(v >> (8 * i) & 0xff);
  }
}

}  // namespace

std::string defaultGenReqId() {
  // The clock serves only to make ids unique, not as the time of anything,
  // so it is read directly: a test's fixed time must not repeat ids.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string raw;
  raw.reserve(12);
  putLittleEndian(raw, pid(), 4);
  putLittleEndian(raw, static_cast<uint64_t>(ns.count()), 8);
  return util::base64Encode(raw, util::Base64::Url);
}

std::string (*genReqId)() = defaultGenReqId;

}  // namespace logging::xlog
