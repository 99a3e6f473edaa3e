#pragma once
// SHA-1 and HMAC-SHA1 through libcrypto, which is opened on first use.

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

/// Raw 20-byte SHA-1 digest of `data`; fails when libcrypto cannot be loaded.
Result<std::string> sha1(std::string_view data);

/// Raw 20-byte HMAC-SHA1 of `data` keyed with `key`; fails when libcrypto
/// cannot be loaded. Error texts never contain the key or the data.
Result<std::string> hmacSha1(std::string_view key, std::string_view data);

/// Streaming SHA-1 for inputs too large to hold in memory, e.g.
///   Sha1 h; h.update(chunk) ...; auto digest = h.finish();
/// A failure (libcrypto missing) is kept and reported by `finish`.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view data);
  /// The raw 20-byte digest of everything fed so far; the context cannot be
  /// fed again afterwards.
  Result<std::string> finish();

 private:
  void* ctx_ = nullptr;  // SHA_CTX, kept opaque so that callers need no OpenSSL headers
  Error err_;
  bool done_ = false;
};

}  // namespace util
