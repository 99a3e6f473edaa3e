#include "http/ca_bundle.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include "util/files.h"
#include "util/sys_error.h"

namespace http {

CaBundle caBundleFromEnv() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      return {name, v};
    }
  }
  return {};
}

util::Error checkReadable(const CaBundle& bundle) {
  if (bundle.variable.empty()) {
    return {};
  }
  // libcurl would only say that the TLS set-up failed; naming the variable
  // tells the user which setting to fix. O_NONBLOCK: opening a FIFO must
  // not wait for a writer. Only a regular file will do: the TLS library
  // opens the bundle again for every connection and would wait on a FIFO.
  util::Result<util::OwnedFd> fd = util::openFile(bundle.path, O_RDONLY | O_NONBLOCK);
  util::Error err = fd.ok() ? util::Error() : fd.error();
  struct stat st {};
  if (!err && ::fstat(fd.value().get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? util::sysError("open", bundle.path, EISDIR)
                              : util::Error::plain("open " + bundle.path + ": not a regular file");
  }
  if (err) {
    return util::Error::plain("CA bundle of " + bundle.variable + " cannot be read: " + err.text());
  }
  return {};
}

}  // namespace http
