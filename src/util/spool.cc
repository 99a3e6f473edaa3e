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

// Writes go to the file in pieces of this size: few system calls, little
// memory.
constexpr size_t kChunk = 1 << 20;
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
  const int fd = file_->fd();
  if (pending_.size() + data.size() < kChunk) {
    pending_.append(data);
    return {};
  }
  // Fill the pending piece up, write it, and write whole pieces of `data`
  // straight from the caller's buffer.
  size_t k = kChunk - pending_.size();
  pending_.append(data.substr(0, std::min(k, data.size())));
  data.remove_prefix(std::min(k, data.size()));
  if (int err = writeAll(fd, pending_)) {
    return sysError("write", name_, err);
  }
  fileSize_ += pending_.size();
  pending_.clear();
  size_t whole = data.size() - data.size() % kChunk;
  if (whole > 0) {
    if (int err = writeAll(fd, data.substr(0, whole))) {
      return sysError("write", name_, err);
    }
    fileSize_ += whole;
  }
  pending_.append(data.substr(whole));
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
