/*
 * Wraps POSIX file calls so that failures come back as values and interrupted reads and writes are
 * resumed. An OwnedFd holds one descriptor or -1; openFile returns one, and writeFile combines it
 * with writeAll, naming the failed step and the path in its error.
 */
#include "util/files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "util/sys_error.h"

namespace util {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  // Without this check, a self-move would close the descriptor it is about to take.
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int OwnedFd::close() {
  int err = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) {
    err = errno;
  }
  // Given up even after a failed close: the number may already belong to another file, which a
  // second close would hit.
  fd_ = -1;
  return err;
}

ssize_t readRetry(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t k = ::read(fd, buf, n);
    if (k >= 0 || errno != EINTR) {
      return k;
    }
  }
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // After a short write, say 60 of 100 bytes, the next round sends the last 40.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Result<std::string> readAll(int fd, const std::string& name) {
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = readRetry(fd, buf, sizeof buf);
    if (n < 0) {
      return sysError("read", name, errno);
    }
    if (n == 0) {
      return data;
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

Result<OwnedFd> openFile(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    return sysError("open", path, errno);
  }
  return OwnedFd(fd);
}

Error writeFile(const std::string& path, std::string_view content, mode_t mode) {
  Result<OwnedFd> fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!fd.ok()) {
    return fd.error();
  }
  if (int err = writeAll(fd.value().get(), content)) {
    return sysError("write", path, err);
  }
  // Closed here because the destructor would drop the error.
  if (int err = fd.value().close()) {
    return sysError("close", path, err);
  }
  return {};
}

Result<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      return sysError("readlink", path, errno);
    }
    // readlink cuts without notice, so a full buffer may hold a cut target: one of exactly 256
    // bytes takes a second round with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace util
