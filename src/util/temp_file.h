#pragma once
// Temporary files that cannot be forgotten: removed when their owner goes
// away unless kept on purpose.

#include <string>

#include "util/error.h"
#include "util/files.h"

namespace util {

/// $TMPDIR, or /tmp when it is unset or empty, ending in one "/".
std::string tempDir();

/// A new file `prefix` + six random characters (e.g. prefix "/tmp/zvelkctl-"),
/// mode 0600, open for reading and writing, closed on exec. When this goes
/// away the descriptor is closed and the file removed, unless released.
class TempFile {
 public:
  /// Fails with "open <nameInErrors>: <reason>".
  static Result<TempFile> create(const std::string& prefix, const std::string& nameInErrors);
  ~TempFile();
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  /// Closes the descriptor now: the errno of a failed close, else 0.
  int close() { return fd_.close(); }
  /// Keeps the file on disk (renamed, or left for the user to look at); it
  /// is still closed on destruction.
  void release() { owned_ = false; }
  /// Removes the file now: the errno of a failed unlink, else 0. Either way
  /// it is no longer removed on destruction.
  int remove();

 private:
  TempFile(OwnedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  std::string path_;
  bool owned_ = true;
};

}  // namespace util
