// The renderer of the Docker daemon's JSON progress stream on arbitrary
// bytes: it renders or fails cleanly.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docker/progress.h"
#include "util/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  util::StringOutput out;
  (void)docker::renderJsonMessages(in, out);
  return 0;
}
