#pragma once
// Files at the system-call level: owned descriptors, reads and writes that a
// signal does not cut short, symbolic link targets.

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "util/error.h"

namespace util {

/// A file descriptor owned by this object: closed when it goes away. -1 owns
/// nothing.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { close(); }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release();
  /// Closes now (once): the errno of a failed close, else 0. A failed close
  /// can mean written data never reached the disk.
  int close();

 private:
  int fd_ = -1;
};

/// read(2) retried when a signal interrupts it: the byte count (0 at the
/// end) or -1 with errno set.
ssize_t readRetry(int fd, void* buf, size_t n);

/// Writes all of `data`, going on after short writes and interruptions: 0,
/// or the errno of the write that failed.
int writeAll(int fd, std::string_view data);

/// Everything from `fd` up to its end. Fails with "read <name>: <reason>".
Result<std::string> readAll(int fd, const std::string& name);

/// `path` opened with open(2) and O_CLOEXEC added. Fails with
/// "open <path>: <reason>".
Result<OwnedFd> openFile(const std::string& path, int flags, mode_t mode = 0);

/// Creates or truncates `path` (mode `mode` when created) and writes
/// `content` to it. Fails with "open/write/close <path>: <reason>".
Error writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);

/// The target of the symbolic link `path`, however long. Fails with
/// "readlink <path>: <reason>".
Result<std::string> readLink(const std::string& path);

}  // namespace util
