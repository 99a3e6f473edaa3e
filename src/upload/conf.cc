#include "upload/conf.h"

#include "rpc/client_v1.h"
#include "util/settings.h"

namespace upload {

std::string& UP_HOST() {
  static std::string host = util::settings::upHost();
  return host;
}

std::string userAgentFor(const std::string& user) {
  // "386" is the architecture name the platform knows this tool's builds by
  // (it is also in the name of the published binary), whatever the host.
  return std::string("ZvelkUpload/") + version + " (linux; 386; " + user + ") g++/" + __VERSION__;
}

void SetUser(const std::string& user) { rpc::v1::setUserAgent(userAgentFor(user)); }

}  // namespace upload
