#include "util/crypto.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/dynlib.h"

namespace util {
namespace {

struct CryptoApi {
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  decltype(&HMAC) hmac = nullptr;
};

Error load(DynLib& lib, CryptoApi& a) {
  Error err;
  a.sha1 = ZV_DYN_SYM(lib, EVP_sha1, &err);
  a.ctxNew = ZV_DYN_SYM(lib, EVP_MD_CTX_new, &err);
  a.ctxFree = ZV_DYN_SYM(lib, EVP_MD_CTX_free, &err);
  a.init = ZV_DYN_SYM(lib, EVP_DigestInit_ex, &err);
  a.update = ZV_DYN_SYM(lib, EVP_DigestUpdate, &err);
  a.final = ZV_DYN_SYM(lib, EVP_DigestFinal_ex, &err);
  a.hmac = ZV_DYN_SYM(lib, HMAC, &err);
  return err;
}

// Opened once, on first use, even if the signal-watcher thread and the main
// thread race for it.
Result<const CryptoApi*> cryptoApi() {
  static LazyApi<CryptoApi> lib({"libcrypto.so.3"}, load);
  return lib.get();
}

}  // namespace

Sha1::Sha1() {
  Result<const CryptoApi*> lib = cryptoApi();
  if (!lib.ok()) {
    err_ = lib.error();
    return;
  }
  const CryptoApi& api = *lib.value();
  auto* ctx = api.ctxNew();
  if (ctx == nullptr || api.init(ctx, api.sha1(), nullptr) != 1) {
    err_ = Error::plain("sha1: cannot initialise digest");
  }
  ctx_ = ctx;
}

Sha1::~Sha1() {
  if (ctx_ != nullptr) {
    cryptoApi().value()->ctxFree(static_cast<EVP_MD_CTX*>(ctx_));
  }
}

void Sha1::update(std::string_view data) {
  if (err_ || done_) {
    return;
  }
  if (cryptoApi().value()->update(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) {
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
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (cryptoApi().value()->final(static_cast<EVP_MD_CTX*>(ctx_), md, &n) != 1) {
    return Error::plain("sha1: digest final failed");
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

Result<std::string> sha1(std::string_view data) {
  Sha1 h;
  h.update(data);
  return h.finish();
}

Result<std::string> hmacSha1(std::string_view key, std::string_view data) {
  Result<const CryptoApi*> lib = cryptoApi();
  if (!lib.ok()) {
    return lib.error();
  }
  const CryptoApi& api = *lib.value();
  if (key.size() > static_cast<size_t>(INT_MAX)) {
    return Error::plain("hmac-sha1: key too long");
  }
  // Some libcrypto releases refuse a null key pointer even with length 0,
  // and an empty secret key is a valid (if useless) saved login.
  static const unsigned char emptyKey = 0;
  const void* k = key.empty() ? static_cast<const void*>(&emptyKey) : key.data();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (api.hmac(api.sha1(), k, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), md,
               &n) == nullptr) {
    return Error::plain("hmac-sha1: computation failed");
  }
  return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace util
