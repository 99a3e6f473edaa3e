#include "util/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/sendfile.h>
#include <sys/stat.h>

#include "util/files.h"

namespace util {
namespace {

constexpr size_t kBuf = 32 * 1024;
// The most one sendfile(2) call is asked for (the kernel's own cap is
// a little under 2 GiB).
constexpr uint64_t kMaxSend = 1 << 30;

}  // namespace

FdOutput::FdOutput(int fd, bool buffered) : fd_(fd), buf_(buffered ? new char[kBuf] : nullptr) {}

FdOutput::~FdOutput() { delete[] buf_; }

void FdOutput::write(std::string_view data) {
  if (error_ != 0) {
    return;
  }
  if (buf_ != nullptr && len_ + data.size() <= kBuf) {
    std::memcpy(buf_ + len_, data.data(), data.size());
    len_ += data.size();
    return;
  }
  // What is buffered goes first; a piece as large as the buffer goes
  // straight to the descriptor: copying a long log through the buffer would cost a copy
  // and a write call per buffer.
  if (flush() != 0) {
    return;
  }
  if (buf_ != nullptr && data.size() < kBuf) {
    std::memcpy(buf_, data.data(), data.size());
    len_ = data.size();
    return;
  }
  error_ = writeAll(fd_, data);
}

int FdOutput::flush() {
  if (error_ == 0 && len_ > 0) {
    error_ = writeAll(fd_, std::string_view(buf_, len_));
  }
  len_ = 0;
  return error_;
}

bool FdOutput::zeroCopy() {
  if (zeroCopy_ == ZeroCopy::Unknown) {
    // A character device takes plain writes: a terminal cannot be spliced
    // to, and /dev/null never reads the bytes of a mapped file written to
    // it, while sendfile would take each page of the file in turn.
    struct stat st {};
    zeroCopy_ = ::fstat(fd_, &st) == 0 && !S_ISCHR(st.st_mode) ? ZeroCopy::Yes : ZeroCopy::No;
  }
  return zeroCopy_ == ZeroCopy::Yes;
}

uint64_t FdOutput::sendFile(int fd, uint64_t off, uint64_t len) {
  if (error_ != 0) {
    return len;  // dropped, as write() drops everything after a failure
  }
  if (!zeroCopy()) {
    return 0;
  }
  if (flush() != 0) {
    return len;
  }
  uint64_t done = 0;
  while (done < len) {
    auto pos = static_cast<off_t>(off + done);
    ssize_t n = ::sendfile(fd_, fd, &pos, static_cast<size_t>(std::min(len - done, kMaxSend)));
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      return done;  // the file is shorter: the caller's read finds out why
    }
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // Refused, not failed: the caller writes what is left, and any later
      // file goes through write() without asking again.
      zeroCopy_ = ZeroCopy::No;
      return done;
    }
    error_ = errno;
    return len;
  }
  return done;
}

}  // namespace util
