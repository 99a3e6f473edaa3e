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

/// Puts a file `path` holding `content` (mode `mode` less the umask) in
/// place: written to a new file beside it, then renamed over the name, so
/// that whatever the name held before (a file, a symbolic link, a named
/// pipe) is replaced, never opened or followed, and a reader never sees half
/// of it. The new file is removed on a failure or an ending signal. A
/// directory at `path` fails with "open <path>: is a directory"; other
/// failures name `path` too ("open/write/sync/close/rename <path>:
/// <reason>"). With `sync`, the content is on the disk before the rename.
Error replaceFile(const std::string& path, std::string_view content, mode_t mode = 0644,
                  bool sync = false);

}  // namespace util
