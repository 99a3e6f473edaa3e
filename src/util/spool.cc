#include "util/spool.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <sys/mman.h>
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

}  // namespace

Spool::Spool(size_t memLimit) : memLimit_(memLimit) {}

Spool::~Spool() = default;

Error Spool::append(std::string_view data) {
  size_ += data.size();
  if (head_.size() < memLimit_) {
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
    pending_.reserve(kChunk);
  }
  if (data.size() < kDirect && pending_.size() + data.size() < kChunk) {
    pending_.append(data);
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
  if (int err = writeAll(file_->fd(), data)) {
    return sysError("write", name_, err);
  }
  fileSize_ += data.size();
  return {};
}

Error Spool::replay(const std::function<Error(std::string_view)>& out) const {
  if (!head_.empty()) {
    if (Error err = out(head_)) {
      return err;
    }
  }
  uint64_t off = 0;
  while (off < fileSize_) {
    size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, fileSize_ - off));
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, file_->fd(), static_cast<off_t>(off));
    if (map == MAP_FAILED) {
      break;  // read the rest instead
    }
    ::madvise(map, len, MADV_SEQUENTIAL);
    Error err = out(std::string_view(static_cast<const char*>(map), len));
    ::munmap(map, len);
    if (err) {
      return err;
    }
    off += len;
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
  if (!pending_.empty()) {
    return out(pending_);
  }
  return {};
}

}  // namespace util
