#include "util/temp_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "util/sys_error.h"

namespace util {

std::string tempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (dir.back() != '/') {
    dir += '/';
  }
  return dir;
}

Result<TempFile> TempFile::create(const std::string& prefix, const std::string& nameInErrors) {
  std::string path = prefix + "XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    return sysError("open", nameInErrors, errno);
  }
  return TempFile(OwnedFd(fd), std::move(path));
}

TempFile::TempFile(TempFile&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::move(o.path_)), owned_(o.owned_) {
  o.owned_ = false;
}

TempFile::~TempFile() {
  fd_.close();
  if (owned_) {
    ::unlink(path_.c_str());
  }
}

int TempFile::remove() {
  owned_ = false;
  return ::unlink(path_.c_str()) == 0 ? 0 : errno;
}

}  // namespace util
