// The object key read out of an upload token from the hub.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "upload/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string token(reinterpret_cast<const char*>(data), size);
  util::Result<std::string> key = upload::getKey(token);
  if (!key.ok() && key.error().text() != "invalid token") {
    fuzzing::fail("a failure other than \"invalid token\"");
  }
  return 0;
}
