/*
 * Binds libcurl at run time: api() keeps one table of function pointers for the whole process, and
 * load() fills it from the opened library and then initialises libcurl.
 */
#include "http/curl_api.h"

#include "util/dynlib.h"

namespace http::curl {
namespace {

// On an error return `a` may be partly filled, so its pointers count only after success.
util::Error load(util::DynLib& lib, Api& a) {
  util::Error err;
  // Kept out of Api because it is called just once, below.
  auto global = ZV_DYN_SYM(lib, curl_global_init, &err);
  a.easyInit = ZV_DYN_SYM(lib, curl_easy_init, &err);
  a.easySetopt = ZV_DYN_SYM(lib, curl_easy_setopt, &err);
  a.easyCleanup = ZV_DYN_SYM(lib, curl_easy_cleanup, &err);
  a.easyStrerror = ZV_DYN_SYM(lib, curl_easy_strerror, &err);
  a.easyPause = ZV_DYN_SYM(lib, curl_easy_pause, &err);
  a.easyGetinfo = ZV_DYN_SYM(lib, curl_easy_getinfo, &err);
  a.multiInit = ZV_DYN_SYM(lib, curl_multi_init, &err);
  a.multiAddHandle = ZV_DYN_SYM(lib, curl_multi_add_handle, &err);
  a.multiRemoveHandle = ZV_DYN_SYM(lib, curl_multi_remove_handle, &err);
  a.multiPerform = ZV_DYN_SYM(lib, curl_multi_perform, &err);
  a.multiPoll = ZV_DYN_SYM(lib, curl_multi_poll, &err);
  a.multiInfoRead = ZV_DYN_SYM(lib, curl_multi_info_read, &err);
  a.multiCleanup = ZV_DYN_SYM(lib, curl_multi_cleanup, &err);
  a.multiStrerror = ZV_DYN_SYM(lib, curl_multi_strerror, &err);
  a.slistAppend = ZV_DYN_SYM(lib, curl_slist_append, &err);
  a.slistFreeAll = ZV_DYN_SYM(lib, curl_slist_free_all, &err);
  // The lookups share `err`, so this check must stay ahead of the first call through a looked-up
  // pointer.
  if (err) {
    return err;
  }
  CURLcode rc = global(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return util::Error::plain(std::string("libcurl initialisation failed: ") + a.easyStrerror(rc));
  }
  return {};
}

}  // namespace

util::Result<const Api*> api() {
  // A function-local static is built once even when threads race here. The second name is that of
  // the GnuTLS build.
  static util::LazyApi<Api> lib({"libcurl.so.4", "libcurl-gnutls.so.4"}, load);
  return lib.get();
}

}  // namespace http::curl
