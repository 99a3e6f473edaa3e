#include "util/output.h"

#include <cstring>

#include "util/files.h"

namespace util {
namespace {

constexpr size_t kBuf = 32 * 1024;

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

}  // namespace util
