#pragma once
// The libcurl entry points the transport uses, resolved from the shared
// library on first use.

#include <curl/curl.h>

#include "util/error.h"

namespace http::curl {

struct Api {
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_easy_pause) easyPause;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_multi_init) multiInit;
  decltype(&curl_multi_add_handle) multiAddHandle;
  decltype(&curl_multi_remove_handle) multiRemoveHandle;
  decltype(&curl_multi_perform) multiPerform;
  decltype(&curl_multi_poll) multiPoll;
  decltype(&curl_multi_info_read) multiInfoRead;
  decltype(&curl_multi_cleanup) multiCleanup;
  decltype(&curl_multi_strerror) multiStrerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
};

/// Loads libcurl and runs curl_global_init, both once per process, on the
/// first call; later calls return the same table or the same failure.
util::Result<const Api*> api();

}  // namespace http::curl
