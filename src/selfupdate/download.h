#pragma once
// The ways a new build of the tool is fetched into the current folder.

#include <memory>
#include <string>

#include "util/error.h"
#include "util/signals.h"
#include "util/temp_file.h"

namespace selfupdate {

/// A new, empty file beside `name` for one download to write into, so that
/// nothing is ever written through what `name` is now (a symbolic link to
/// another file, say): `name` + "." + six random characters in the same
/// folder, mode 0666 less the umask (never executable). Removed when this
/// goes away, or when a signal ends the tool, unless placed.
class PartFile {
 public:
  /// Fails with "open <name>.XXXXXX: <reason>".
  static util::Result<PartFile> create(const std::string& name);

  const std::string& path() const { return file_.path(); }
  /// Renames the file to `name`, which it replaces: a symbolic link there
  /// is replaced itself, never followed. Fails with "rename <name>:
  /// <reason>"; the file is then still removed.
  util::Error place();

 private:
  PartFile(util::TempFile file, std::string name);
  std::string name_;
  // Before the file: it goes (and is removed) first, the guard after it.
  std::unique_ptr<util::signals::RemoveFileOnSignal> onSignal_;
  util::TempFile file_;
};

/// Runs `curl --fail --location <url> -o <file>` (an HTTP error status is a
/// failure, redirects are followed) with the stall limit (`--speed-limit 1
/// --speed-time N`, N the seconds of http::stallLimitMs()) and the transport's
/// connect time-out; fails as runProgram does, and then removes `file` if
/// curl was started. The proxy http::proxyFor picks for `url` is its only
/// proxy setting, in its environment; a signal that ends the tool ends curl
/// and removes `file`.
util::Error downloadWithCurl(const std::string& url, const std::string& file);

/// Runs `wget -O <file> <url> --read-timeout=N --tries=1`, which overwrites
/// `file`; otherwise as downloadWithCurl.
util::Error downloadWithWget(const std::string& url, const std::string& file);

/// GETs `url` (unsigned) into `filepath` (a PartFile's), created or truncated. Fails with
/// the open, request, status (other than 2xx), read, write or close error,
/// and then removes the file it created; so does a signal that ends the tool.
util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url);

}  // namespace selfupdate
