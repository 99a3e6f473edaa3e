#include "upload/conf.h"

#include "util/settings.h"

namespace upload {
namespace {

#define ZV_STR2(x) #x
#define ZV_STR(x) ZV_STR2(x)
// The runtime's version as one token, "compiler/version": clang's
// __VERSION__ holds blanks, which would make it several product tokens.
#if defined(__clang__)
constexpr const char* kRuntime =
    "clang/" ZV_STR(__clang_major__) "." ZV_STR(__clang_minor__) "." ZV_STR(__clang_patchlevel__);
#else
constexpr const char* kRuntime = "g++/" __VERSION__;
#endif

}  // namespace

std::string UP_HOST() { return util::settings::upHost(); }

std::string userAgentFor(const std::string& user) {
  // "386" is the architecture name the platform knows this tool's builds by
  // (it is also in the name of the published binary), whatever the host.
  return std::string("ZvelkUpload/") + version + " (linux; 386; " + user + ") " + kRuntime;
}

}  // namespace upload
