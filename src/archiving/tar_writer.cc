#include "archiving/tar_writer.h"

#include <cerrno>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "util/dynlib.h"

namespace archiving {
namespace {

constexpr int kBlock = 1 << 20;
constexpr off_t kWriteBack = 8 << 20;
// How far behind the started write-back the archive's pages are waited for
// and let go of.
constexpr off_t kDropLag = 16 << 20;

#define ZV_ARCHIVE_FNS(X)                    \
  X(archive_write_new)                       \
  X(archive_write_set_format_pax_restricted) \
  X(archive_write_set_bytes_per_block)       \
  X(archive_write_set_bytes_in_last_block)   \
  X(archive_write_open2)                     \
  X(archive_write_header)                    \
  X(archive_write_data)                      \
  X(archive_write_close)                     \
  X(archive_filter_bytes)                    \
  X(archive_write_free)                      \
  X(archive_error_string)                    \
  X(archive_set_error)                       \
  X(archive_entry_new)                       \
  X(archive_entry_free)                      \
  X(archive_entry_copy_stat)                 \
  X(archive_entry_copy_pathname)             \
  X(archive_entry_copy_symlink)              \
  X(archive_entry_set_size)

struct Api {
#define ZV_FIELD(fn) decltype(&::fn) fn = nullptr;
  ZV_ARCHIVE_FNS(ZV_FIELD)
#undef ZV_FIELD
};

util::Error load(util::DynLib& lib, Api& a) {
  util::Error err;
#define ZV_LOAD(fn) a.fn = ZV_DYN_SYM(lib, fn, &err);
  ZV_ARCHIVE_FNS(ZV_LOAD)
#undef ZV_LOAD
  return err;
}

util::Result<const Api*> api() {
  static util::LazyApi<Api> archiveLib({"libarchive.so.13"}, load);
  return archiveLib.get();
}

}  // namespace

util::Result<std::unique_ptr<TarWriter>> TarWriter::open(int fd) {
  util::Result<const Api*> lib = api();
  if (!lib.ok()) {
    return lib.error();
  }
  const Api& A = *lib.value();
  struct archive* a = A.archive_write_new();
  if (a == nullptr) {
    return util::Error::plain("tar: cannot allocate a writer");
  }
  std::unique_ptr<TarWriter> w(new TarWriter(a, fd));
  // Blocks of 1 MiB instead of tar's 10 KiB: a hundredth of the write calls.
  // No padding of the last block: the file is not a tape, so the bytes are
  // those of any block size.
  if (A.archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      A.archive_write_set_bytes_per_block(a, kBlock) != ARCHIVE_OK ||
      A.archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      A.archive_write_open2(a, w.get(), nullptr, &TarWriter::writeBlock, nullptr, nullptr) !=
          ARCHIVE_OK) {
    return w->lastError("tar");
  }
  return w;
}

la_ssize_t TarWriter::writeBlock(struct archive* a, void* self, const void* buf, size_t n) {
  auto* w = static_cast<TarWriter*>(self);
  const char* p = static_cast<const char*>(buf);
  size_t left = n;
  while (left > 0) {
    ssize_t k = ::write(w->fd_, p, left);
    if (k < 0 && errno == EINTR) {
      continue;
    }
    if (k < 0) {
      const int err = errno;
      api().value()->archive_set_error(a, err, "write: %s", std::strerror(err));
      return -1;
    }
    p += k;
    left -= static_cast<size_t>(k);
  }
  w->written_ += static_cast<off_t>(n);
  // The archive must be on disk before it is uploaded. Starting the disk
  // writes now, while the rest is still being packed, leaves the final sync
  // little to wait for. Only a start: nothing waits here.
  if (w->written_ - w->flushed_ >= kWriteBack) {
    ::sync_file_range(w->fd_, w->flushed_, w->written_ - w->flushed_, SYNC_FILE_RANGE_WRITE);
    w->flushed_ = w->written_;
  }
  // The archive is read once more, by the upload, and then deleted: kept in
  // the page cache it would take as much memory as it is large, pushing out
  // what is cached for others (and fresh memory is what costs most here).
  // What went to disk a while ago is waited for, which the final sync would
  // do anyway, and let go of. A failed write-back must fail the archive: the
  // final sync no longer reports what was seen here.
  if (w->flushed_ - kDropLag - w->dropped_ >= kWriteBack) {
    const off_t end = w->flushed_ - kDropLag;
    if (::sync_file_range(w->fd_, w->dropped_, end - w->dropped_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      const int err = errno;
      api().value()->archive_set_error(a, err, "write: %s", std::strerror(err));
      return -1;
    }
    ::posix_fadvise(w->fd_, w->dropped_, end - w->dropped_, POSIX_FADV_DONTNEED);
    w->dropped_ = end;
  }
  return static_cast<la_ssize_t>(n);
}

TarWriter::~TarWriter() {
  // Freeing an unclosed writer also writes the end marker; a failed build
  // leaves its file behind anyway, so that does no harm.
  util::Result<const Api*> lib = api();
  if (lib.ok() && a_ != nullptr) {
    lib.value()->archive_write_free(a_);
  }
}

util::Error TarWriter::lastError(const char* what) const {
  const char* s = api().value()->archive_error_string(a_);
  return util::Error::plain(std::string(what) + ": " + (s != nullptr ? s : "unknown error"));
}

util::Error TarWriter::writeHeader(const struct stat& st, const std::string& name,
                                   const std::string& linkTarget) {
  const Api& A = *api().value();
  struct archive_entry* e = A.archive_entry_new();
  if (e == nullptr) {
    return util::Error::plain("tar: cannot allocate an entry");
  }
  A.archive_entry_copy_stat(e, &st);
  A.archive_entry_copy_pathname(e, name.c_str());
  if (S_ISLNK(st.st_mode)) {
    A.archive_entry_copy_symlink(e, linkTarget.c_str());
  }
  if (!S_ISREG(st.st_mode)) {
    A.archive_entry_set_size(e, 0);
  }
  int rc = A.archive_write_header(a_, e);
  A.archive_entry_free(e);
  // A warning (e.g. a name it could not convert) still wrote the header.
  if (rc < ARCHIVE_WARN) {
    return lastError(("tar header " + name).c_str());
  }
  return {};
}

util::Error TarWriter::writeData(const char* data, size_t n) {
  const Api& A = *api().value();
  while (n > 0) {
    la_ssize_t k = A.archive_write_data(a_, data, n);
    if (k <= 0) {
      return lastError("tar write");
    }
    data += k;
    n -= static_cast<size_t>(k);
  }
  return {};
}

int64_t TarWriter::position() const {
  // Filter 0 counts what the format handed on, before it is cut into blocks.
  return api().value()->archive_filter_bytes(a_, 0);
}

util::Error TarWriter::close() {
  if (closed_) {
    return {};
  }
  closed_ = true;
  if (api().value()->archive_write_close(a_) != ARCHIVE_OK) {
    return lastError("tar close");
  }
  return {};
}

}  // namespace archiving
