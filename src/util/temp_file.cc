#include "util/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/signals.h"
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

Error replaceFile(const std::string& path, std::string_view content, mode_t mode, bool sync) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return sysError("open", path, EISDIR);
  }
  // Beside the name, so that the rename stays on one file system; a dot
  // name, so that a listing of the folder does not show it.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base[0] != '.') {
    base = "." + base;
  }
  std::optional<signals::RemoveFileOnSignal> onSignal;
  std::optional<TempFile> tmp;
  {
    // A signal between the creation and the guard would leave the file.
    signals::HoldEndingSignals hold;
    Result<TempFile> made = TempFile::create(dir + base + ".tmp-", path);
    if (!made.ok()) {
      return made.error();
    }
    tmp.emplace(std::move(made).value());
    onSignal.emplace(tmp->path());
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(tmp->fd(), mode & ~mask) != 0) {
    return sysError("open", path, errno);
  }
  if (int err = writeAll(tmp->fd(), content)) {
    return sysError("write", path, err);
  }
  if (sync && ::fsync(tmp->fd()) != 0) {
    return sysError("sync", path, errno);
  }
  if (int err = tmp->close()) {
    return sysError("close", path, err);
  }
  if (::rename(tmp->path().c_str(), path.c_str()) != 0) {
    return sysError("rename", path, errno);
  }
  tmp->release();
  return {};
}

}  // namespace util
