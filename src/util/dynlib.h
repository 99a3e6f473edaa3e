#pragma once
// Opens a shared library on first use and resolves its symbols. The tool
// opens its network, crypto and archive libraries this way so that commands
// which never need them (help, version, usage errors) do not pay for loading
// them at start-up.

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"

namespace util {

class DynLib {
 public:
  /// `soname` is tried first, then each fallback, e.g. "libcurl.so.4".
  explicit DynLib(std::initializer_list<const char*> sonames);
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  /// Opens the library if not yet open; fails with a readable text.
  Error open();
  /// Address of `name`, or nullptr (with `open()`'s or dlsym's failure in `err`).
  void* symbol(const char* name, Error* err);

 private:
  std::vector<std::string> sonames_;
  void* handle_ = nullptr;
  Error openErr_;
  bool tried_ = false;
};

/// Resolves `fn` from `lib` with the declared type of `fn`; use the headers'
/// declaration so that the types always match, e.g.
///   auto init = ZV_DYN_SYM(curlLib(), curl_easy_init, &err);
#define ZV_DYN_SYM(lib, fn, errp) reinterpret_cast<decltype(&fn)>((lib).symbol(#fn, errp))

/// The one way a library is loaded lazily: a table `Api` of its functions,
/// filled once, on first use, by `load` (which resolves each symbol with
/// ZV_DYN_SYM and may run the library's own set-up). Every later call gets
/// the same table or the same error, also when threads race for the first.
/// Keep one in a function-local static:
///   util::Result<const Api*> api() {
///     static util::LazyApi<Api> lib({"libz.so.1"}, load);
///     return lib.get();
///   }
template <class Api>
class LazyApi {
 public:
  using Loader = Error (*)(DynLib& lib, Api& api);
  LazyApi(std::initializer_list<const char*> sonames, Loader load) : lib_(sonames), load_(load) {}

  Result<const Api*> get() {
    std::call_once(once_, [this] { err_ = load_(lib_, api_); });
    if (err_) {
      return err_;
    }
    return static_cast<const Api*>(&api_);
  }

 private:
  DynLib lib_;
  Loader load_;
  Api api_{};
  Error err_;
  std::once_flag once_;
};

}  // namespace util
