#include "util/console.h"

#include <streambuf>
#include <string_view>

#include "util/files.h"
#include "util/sys_error.h"

namespace util {
namespace {

// A buffered stream buffer over a file descriptor that keeps the errno of
// its first failed write: std::cout loses it, and without it a full disk or
// a closed pipe cannot be told apart or even noticed after the fact.
class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }
  // A piece at least as large as the buffer goes straight to the descriptor
  // after what is buffered: copying a long log through 32 KiB would cost a
  // copy and a write call per 32 KiB.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n < static_cast<std::streamsize>(sizeof buf_)) {
      return std::streambuf::xsputn(s, n);
    }
    if (!drain()) {
      return 0;
    }
    error_ = writeAll(fd_, std::string_view(s, static_cast<size_t>(n)));
    return error_ == 0 ? n : 0;
  }

 private:
  bool drain() {
    if (error_ == 0 && pptr() > pbase()) {
      error_ = writeAll(fd_, std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())));
    }
    // Once a write failed, what is left is dropped: nobody can read it.
    setp(buf_, buf_ + sizeof buf_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buf_[32 * 1024];
};

FdOutBuf& stdoutBuf() {
  static FdOutBuf* buf = new FdOutBuf(1);  // never destroyed: used until exit
  return *buf;
}

}  // namespace

Console& console() {
  static std::ostream* out = new std::ostream(&stdoutBuf());
  static Console c{out};
  return c;
}

int stdoutWriteError() { return stdoutBuf().error(); }

Error checkOutput() {
  console().out->flush();
  if (int e = stdoutWriteError()) {
    return sysError("write", "/dev/stdout", e);
  }
  if (console().out->fail()) {
    return Error::plain("write /dev/stdout: output stream failed");
  }
  return {};
}

}  // namespace util
