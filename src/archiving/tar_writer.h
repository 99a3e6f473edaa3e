#pragma once
// The build archive's tar writer: POSIX ustar headers, with pax extended
// headers for what does not fit, written to an open file. libarchive is
// loaded on first use.

#include <cstdint>
#include <memory>
#include <string>

#include <archive.h>
#include <sys/stat.h>

#include "util/error.h"

namespace archiving {

class TarWriter {
 public:
  /// A writer appending to `fd`, which stays owned by the caller. Fails
  /// when libarchive cannot be loaded or set up.
  static util::Result<std::unique_ptr<TarWriter>> open(int fd);
  ~TarWriter();
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;

  /// Starts the entry `name` with the header for `st` (type, mode, owner
  /// ids, mtime; size only for a regular file) and, for a symbolic link,
  /// `linkTarget`. Kinds the format cannot hold fail with libarchive's text.
  util::Error writeHeader(const struct stat& st, const std::string& name,
                          const std::string& linkTarget);
  /// Appends `n` bytes to the current entry's content.
  util::Error writeData(const char* data, size_t n);
  /// Bytes of the archive made so far: after an entry's content, where the
  /// entry ends but for the padding to the next 512-byte record.
  int64_t position() const;
  /// Writes the end-of-archive marker and flushes; the writer is then done.
  util::Error close();

 private:
  TarWriter(struct archive* a, int fd) : a_(a), fd_(fd) {}
  util::Error lastError(const char* what) const;
  static la_ssize_t writeBlock(struct archive* a, void* self, const void* buf, size_t n);
  struct archive* a_;
  int fd_;
  off_t written_ = 0;  ///< bytes written to fd_
  off_t flushed_ = 0;  ///< bytes whose write-back has been started
  off_t dropped_ = 0;  ///< bytes on disk and out of the page cache
  bool closed_ = false;
};

}  // namespace archiving
