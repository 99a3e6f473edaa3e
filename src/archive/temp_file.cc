/*
 * Builds a unique file name pattern under the temporary directory and has mkstemp create and open
 * the file.
 */
#include "archive/temp_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "util/sys_error.h"

namespace archiving {

util::Result<TempFile> createTempFile() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (dir.back() != '/') {
    dir += '/';
  }
  std::string tmpl = dir + "zvelkctl-XXXXXX";
  // mkstemp replaces the X's in place, so tmpl then holds the real path.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    return util::sysError("open", dir + "zvelkctl-*", errno);
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return TempFile{fd, tmpl};
}

}  // namespace archiving
