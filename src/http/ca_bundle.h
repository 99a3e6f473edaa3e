#pragma once
// The CA bundle that users behind an inspecting proxy name in the
// environment, as they do for other command-line HTTP clients.

#include <string>

#include "util/error.h"

namespace http {

/// A CA bundle and the environment variable that named it.
struct CaBundle {
  std::string variable;  ///< "CURL_CA_BUNDLE" or "SSL_CERT_FILE"; "" when none
  std::string path;
};

/// CURL_CA_BUNDLE, else SSL_CERT_FILE; a variable set to "" counts as unset.
CaBundle caBundleFromEnv();

/// Fails when `bundle` names a file that cannot be opened for reading or is
/// not a regular file, with a text that names the variable: "CA bundle of
/// CURL_CA_BUNDLE cannot be read: open /x: no such file or directory".
util::Error checkReadable(const CaBundle& bundle);

}  // namespace http
