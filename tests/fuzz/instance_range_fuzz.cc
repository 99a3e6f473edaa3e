// The -r "<start>:<end>" range of the instance commands.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cmdkit/instance_range.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with the explicit length, so NUL bytes in the input reach the parser too.
  std::string range(reinterpret_cast<const char*>(data), size);
  auto r = cmdkit::parseRange(range);
  // A refused range passes; an accepted one may have its start equal to its end.
  if (r.ok() && r.value().first > r.value().second) {
    fuzzing::fail("a range whose start is above its end");
  }
  return 0;
}
