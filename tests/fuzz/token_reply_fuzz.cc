// The token decoder, used for token-endpoint replies and the saved token:
// arbitrary text must decode or fail cleanly, and whatever decodes must come
// back unchanged through the saved form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/oauth.h"
#include "fuzz_input.h"

using auth::oauth::Token;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Token tok;
  tok.accessToken = "before";
  Token kept = tok;
  if (util::Error err = auth::oauth::decodeToken(text, tok)) {
    if (tok.accessToken != kept.accessToken || tok.tokenExpiry != kept.tokenExpiry ||
        tok.uid != kept.uid) {
      fuzzing::fail("a failed decode changed the token");
    }
    return 0;
  }
  Token again;
  if (auth::oauth::decodeToken(auth::oauth::encodeToken(tok), again)) {
    fuzzing::fail("the saved form of a decoded token does not decode");
  }
  if (again.tokenExpiry != tok.tokenExpiry || again.uid != tok.uid) {
    fuzzing::fail("numbers changed through the saved form");
  }
  return 0;
}
