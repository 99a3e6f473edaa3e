#pragma once
// Opens a shared library on first use and resolves its symbols. The tool
// opens its network, crypto and archive libraries this way so that commands
// which never need them (help, version, usage errors) do not pay for loading
// them at start-up.

#include <initializer_list>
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

}  // namespace util
