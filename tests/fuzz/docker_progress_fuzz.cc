// The renderer of the Docker daemon's JSON progress stream on arbitrary
// bytes: it renders or fails cleanly.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "docker/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  (void)docker::renderJsonMessages(in, out);
  return 0;
}
