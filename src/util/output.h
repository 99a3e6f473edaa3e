#pragma once
// Text output without iostreams: a stream's first use builds the whole
// locale (some thirty facets), which would cost a command that only prints
// its version more than everything else it does.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

/// Where text goes. `<<` takes text, characters and integers; nothing else
/// is ever printed.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view data) = 0;
  /// Hands what is buffered on; the errno of the first failed write, or 0.
  virtual int flush() { return error(); }
  /// errno of the first failed write, 0 while none failed.
  virtual int error() const { return 0; }
  /// Where bytes go unchanged: this output itself, unless it changes what
  /// it is given on the way (util::ShownOutput).
  virtual Output& bytes() { return *this; }
  /// Hands on, after what is buffered, the `len` bytes of the open file `fd`
  /// from offset `off`, unchanged and straight from the file where this
  /// output can take them that way; returns how many of them it took (sent,
  /// or dropped after a failed write). The caller writes the rest itself.
  /// By default none: the bytes go through write().
  virtual uint64_t sendFile(int fd, uint64_t off, uint64_t len) {
    (void)fd;
    (void)off;
    (void)len;
    return 0;
  }

  Output& operator<<(std::string_view s) {
    write(s);
    return *this;
  }
  Output& operator<<(const char* s) { return *this << std::string_view(s); }
  Output& operator<<(const std::string& s) { return *this << std::string_view(s); }
  Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) Output& operator<<(T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return *this << std::string_view(buf, static_cast<size_t>(r.ptr - buf));
  }
};

/// A file descriptor. Buffered output is handed on when the buffer is full,
/// on `flush` and never otherwise; unbuffered output goes out on each write.
/// After a failed write the rest is dropped: nobody can read it.
class FdOutput : public Output {
 public:
  FdOutput(int fd, bool buffered);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void write(std::string_view data) override;
  int flush() override;
  int error() const override { return error_; }
  /// sendfile(2) to the descriptor, unless it is a character device (a
  /// terminal, /dev/null) or the kernel refuses (EINVAL: opened for
  /// appending, among others; ENOSYS), from then on.
  uint64_t sendFile(int fd, uint64_t off, uint64_t len) override;

 private:
  /// Whether sendFile may try sendfile(2); looked at on first use.
  bool zeroCopy();

  int fd_;
  int error_ = 0;
  enum class ZeroCopy { Unknown, Yes, No } zeroCopy_ = ZeroCopy::Unknown;
  char* buf_ = nullptr;  ///< null: unbuffered
  size_t len_ = 0;
};

/// Collects what is written, for tests and for text built in pieces.
class StringOutput : public Output {
 public:
  void write(std::string_view data) override { s_.append(data); }
  const std::string& str() const { return s_; }
  void clear() { s_.clear(); }

 private:
  std::string s_;
};

}  // namespace util
