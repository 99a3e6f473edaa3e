/*
 * Loads a shared library at the first open() or symbol() call, trying the names in order, and
 * keeps the outcome for later calls.
 */
#include "util/dynlib.h"

#include <dlfcn.h>

namespace util {

DynLib::DynLib(std::initializer_list<const char*> sonames)
    : sonames_(sonames.begin(), sonames.end()) {}

Error DynLib::open() {
  // After a success openErr_ is still empty, so this line repeats either outcome; a failed load is
  // not tried again.
  if (tried_) {
    return openErr_;
  }
  tried_ = true;
  std::string reasons;
  for (const std::string& so : sonames_) {
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) {
      return {};
    }
    // Read before the next dlopen, which could replace the text.
    const char* why = dlerror();
    if (!reasons.empty()) {
      reasons += "; ";
    }
    reasons += why != nullptr ? std::string(why) : so;
  }
  openErr_ = Error::plain("cannot load " + sonames_.front() + ": " + reasons);
  return openErr_;
}

void* DynLib::symbol(const char* name, Error* err) {
  if (Error e = open()) {
    if (err != nullptr) {
      *err = e;
    }
    return nullptr;
  }
  dlerror();
  void* p = dlsym(handle_, name);
  if (p == nullptr && err != nullptr) {
    *err = Error::plain("missing symbol " + std::string(name) + " in " + sonames_.front());
  }
  return p;
}

}  // namespace util
