#include "util/crypto.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/sha.h>

#include "util/dynlib.h"

namespace util {
namespace {

// The low-level SHA-1 calls, not the EVP ones: an EVP digest or HMAC first
// fetches its algorithm from a provider, which reads the OpenSSL
// configuration and costs a signed one-shot command more than the request.
// The types are spelled out because libcrypto 3 marks these calls
// deprecated (they stay exported and supported for the 3.x series).
using Sha1InitFn = int (*)(SHA_CTX*);
using Sha1UpdateFn = int (*)(SHA_CTX*, const void*, size_t);
using Sha1FinalFn = int (*)(unsigned char*, SHA_CTX*);

struct CryptoApi {
  Sha1InitFn init = nullptr;
  Sha1UpdateFn update = nullptr;
  Sha1FinalFn final = nullptr;
};

Error load(DynLib& lib, CryptoApi& a) {
  Error err;
  a.init = reinterpret_cast<Sha1InitFn>(lib.symbol("SHA1_Init", &err));
  a.update = reinterpret_cast<Sha1UpdateFn>(lib.symbol("SHA1_Update", &err));
  a.final = reinterpret_cast<Sha1FinalFn>(lib.symbol("SHA1_Final", &err));
  return err;
}

// Opened once, on first use, even if the signal-watcher thread and the main
// thread race for it.
Result<const CryptoApi*> cryptoApi() {
  static LazyApi<CryptoApi> lib({"libcrypto.so.3"}, load);
  return lib.get();
}

constexpr size_t kBlock = 64;   // SHA-1's block size, as HMAC needs it
constexpr size_t kDigest = 20;  // SHA_DIGEST_LENGTH

}  // namespace

Sha1::Sha1() {
  Result<const CryptoApi*> lib = cryptoApi();
  if (!lib.ok()) {
    err_ = lib.error();
    return;
  }
  auto* ctx = new SHA_CTX;
  ctx_ = ctx;
  if (lib.value()->init(ctx) != 1) {
    err_ = Error::plain("sha1: cannot initialise digest");
  }
}

Sha1::~Sha1() {
  if (ctx_ != nullptr) {
    // The state holds what was hashed (for HMAC, the padded key).
    std::memset(ctx_, 0, sizeof(SHA_CTX));
    delete static_cast<SHA_CTX*>(ctx_);
  }
}

void Sha1::update(std::string_view data) {
  if (err_ || done_) {
    return;
  }
  if (cryptoApi().value()->update(static_cast<SHA_CTX*>(ctx_), data.data(), data.size()) != 1) {
    err_ = Error::plain("sha1: digest update failed");
  }
}

Result<std::string> Sha1::finish() {
  if (done_) {
    return Error::plain("sha1: digest already finished");
  }
  done_ = true;
  if (err_) {
    return err_;
  }
  unsigned char md[kDigest];
  if (cryptoApi().value()->final(md, static_cast<SHA_CTX*>(ctx_)) != 1) {
    return Error::plain("sha1: digest final failed");
  }
  return std::string(reinterpret_cast<const char*>(md), kDigest);
}

Result<std::string> sha1(std::string_view data) {
  Sha1 h;
  h.update(data);
  return h.finish();
}

// HMAC as RFC 2104 defines it: H((K ^ opad) || H((K ^ ipad) || data)), with a
// key longer than a block first replaced by its digest.
Result<std::string> hmacSha1(std::string_view key, std::string_view data) {
  std::string k;
  if (key.size() > kBlock) {
    Result<std::string> d = sha1(key);
    if (!d.ok()) {
      return d.error();
    }
    k = std::move(d.value());
  } else {
    k.assign(key);
  }
  k.resize(kBlock, '\0');
  std::string pad(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) {
    pad[i] = static_cast<char>(k[i] ^ 0x36);
  }
  Sha1 inner;
  inner.update(pad);
  inner.update(data);
  Result<std::string> innerDigest = inner.finish();
  for (size_t i = 0; i < kBlock; ++i) {
    pad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  // Key material is not left behind in freed memory.
  std::fill(k.begin(), k.end(), '\0');
  if (!innerDigest.ok()) {
    std::fill(pad.begin(), pad.end(), '\0');
    return innerDigest.error();
  }
  Sha1 outer;
  outer.update(pad);
  std::fill(pad.begin(), pad.end(), '\0');
  outer.update(innerDigest.value());
  return outer.finish();
}

}  // namespace util
