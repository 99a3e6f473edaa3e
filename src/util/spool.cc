#include "util/spool.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "util/files.h"
#include "util/sys_error.h"

namespace util {
namespace {

// Small pieces are gathered to this size before they go to the file: few
// system calls, little memory.
constexpr size_t kChunk = 1 << 20;
// Pieces from this size on are written as they are.
constexpr size_t kDirect = 256 << 10;
// The file is read back through mappings of this size (a multiple of any
// page size): the pages go to the output without a copy into a buffer of
// ours, and at most this much of the file is mapped at a time.
constexpr size_t kWindow = 16 << 20;
// Disk space is reserved ahead of the writes in steps that double from the
// first to the last size here.
constexpr uint64_t kFirstReserve = 8 << 20;
constexpr uint64_t kMaxReserve = 64 << 20;

// Whether space reserved ahead makes the writes cheaper: on a file system
// that allocates blocks late (ext4, xfs) each 4 KiB block written is
// otherwise reserved and accounted on its own, which costs more than the
// copy of its bytes; on tmpfs a reservation is memory, allocated at once.
bool reservesPay(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type != TMPFS_MAGIC;
}

}  // namespace

Spool::Spool(size_t memLimit) : memLimit_(memLimit) {}

Spool::~Spool() = default;

Error Spool::append(std::string_view data) {
  size_ += data.size();
  if (!file_ && head_.size() < memLimit_) {
    size_t k = std::min(data.size(), memLimit_ - head_.size());
    if (head_.empty()) {
      // Grown by doubling, the head would be copied, and fresh memory faulted
      // in, several times over.
      head_.reserve(memLimit_);
    }
    head_.append(data.substr(0, k));
    data.remove_prefix(k);
  }
  if (data.empty()) {
    return {};
  }
  return spill(data);
}

Error Spool::spill(std::string_view data) {
  if (!file_) {
    const std::string dir = tempDir();
    Result<TempFile> tmp = TempFile::create(dir + "zvelkctl-", dir + "zvelkctl-*");
    if (!tmp.ok()) {
      return tmp.error();
    }
    file_.emplace(std::move(tmp.value()));
    // Without a name the file goes away with the process, however it ends.
    file_->remove();
    name_ = file_->path();
    reserve_ = reservesPay(file_->fd());
    // The head goes first into the file, and its memory, faulted in
    // already, gathers the small pieces from here on: a second buffer
    // would cost as many fresh pages again.
    if (Error err = write(head_)) {
      return err;
    }
    pending_ = std::move(head_);
    pending_.clear();
    head_ = std::string();
    pending_.reserve(kChunk);
  }
  if (data.size() < kDirect) {
    // Small pieces (libcurl hands a body over 16 KiB at a time) fill whole
    // chunks, and the file is written a chunk at a time.
    while (!data.empty()) {
      size_t k = std::min(data.size(), kChunk - pending_.size());
      pending_.append(data.substr(0, k));
      data.remove_prefix(k);
      if (pending_.size() == kChunk) {
        if (Error err = write(pending_)) {
          return err;
        }
        pending_.clear();
      }
    }
    return {};
  }
  // Large pieces go to the file straight from the caller's buffer, after
  // what is pending: copying them into a buffer of ours costs more than the
  // extra write call.
  if (Error err = write(pending_)) {
    return err;
  }
  pending_.clear();
  return write(data);
}

Error Spool::write(std::string_view data) {
  if (data.empty()) {
    return {};
  }
  reserveFor(data.size());
  if (int err = writeAll(file_->fd(), data)) {
    return sysError("write", name_, err);
  }
  fileSize_ += data.size();
  return {};
}

void Spool::reserveFor(size_t more) {
  while (reserve_ && fileSize_ + more > reserved_) {
    uint64_t step = std::clamp<uint64_t>(reserved_, kFirstReserve, kMaxReserve);
    // The size stays that of the bytes written. A file system that cannot
    // reserve (or a full one, which the write then reports) is written as
    // it is.
    if (::fallocate(file_->fd(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                    static_cast<off_t>(step)) != 0) {
      reserve_ = false;
      return;
    }
    reserved_ += step;
  }
}

Error Spool::replay(const std::function<Error(std::string_view)>& out) const {
  if (!head_.empty()) {
    if (Error err = out(head_)) {
      return err;
    }
  }
  if (Error err = replayFile(0, out)) {
    return err;
  }
  if (!pending_.empty()) {
    return out(pending_);
  }
  return {};
}

Error Spool::writeTo(Output& out) const {
  out.write(head_);
  uint64_t sent = 0;
  if (fileSize_ > 0 && out.error() == 0) {
    sent = out.sendFile(file_->fd(), 0, fileSize_);
  }
  // What out did not take straight from the file goes through its writes;
  // a failed write is out's to tell and only ends the copy.
  auto write = [&](std::string_view piece) {
    out.write(piece);
    return out.error() == 0 ? Error() : Error::plain("write failed");
  };
  Error err = replayFile(sent, write);
  if (out.error() != 0) {
    return {};
  }
  if (err) {
    return err;
  }
  out.write(pending_);
  return {};
}

Error Spool::replayFile(uint64_t off, const std::function<Error(std::string_view)>& out) const {
  // Mappings start at a multiple of the window, a multiple of any page size.
  uint64_t start = off - off % kWindow;
  while (off < fileSize_) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, fileSize_ - start));
    void* map =
        ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file_->fd(), static_cast<off_t>(start));
    if (map == MAP_FAILED) {
      break;  // read the rest instead
    }
    ::madvise(map, len, MADV_SEQUENTIAL);
    size_t skip = static_cast<size_t>(off - start);
    Error err = out(std::string_view(static_cast<const char*>(map) + skip, len - skip));
    ::munmap(map, len);
    if (err) {
      return err;
    }
    start += len;
    off = start;
  }
  if (off < fileSize_) {
    std::unique_ptr<char[]> buf(new char[kChunk]);
    while (off < fileSize_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, fileSize_ - off));
      ssize_t n = ::pread(file_->fd(), buf.get(), want, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return sysError("read", name_, n < 0 ? errno : EIO);
      }
      if (Error err = out(std::string_view(buf.get(), static_cast<size_t>(n)))) {
        return err;
      }
      off += static_cast<uint64_t>(n);
    }
  }
  return {};
}

}  // namespace util
