/*
 * Implements the body kinds behind the factory functions: a string, a file descriptor, and a chain
 * of other bodies. They share one contract: a read of 0 bytes means the end, close may be called
 * repeatedly, and rewind returns false when the bytes cannot be produced again. The chain relies
 * on that contract to move from part to part and to pass close and rewind on to its parts.
 */
#include "http/body.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"

namespace http {
namespace {

class StringBody : public Body {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    // At the end `off_` equals the size, so `k` is 0, which callers take as the end.
    size_t k = std::min(n, data_.size() - off_);
    std::memcpy(buf, data_.data() + off_, k);
    off_ += k;
    return k;
  }
  void close() override {
    data_.clear();
    data_.shrink_to_fit();
    // Must go back to 0 along with the cleared data, or the subtraction in read() would wrap
    // around.
    off_ = 0;
    closed_ = true;
  }
  bool rewind() override {
    off_ = 0;
    return !closed_;
  }

 private:
  std::string data_;
  size_t off_ = 0;
  bool closed_ = false;
};

class ConcatBody : public Body {
 public:
  explicit ConcatBody(std::vector<std::unique_ptr<Body>> parts) : parts_(std::move(parts)) {}
  // The qualified name makes plain that this class's own close() runs, as virtual dispatch goes no
  // further down during destruction.
  ~ConcatBody() override { ConcatBody::close(); }

  util::Result<size_t> read(char* buf, size_t n) override {
    while (cur_ < parts_.size()) {
      // Null parts are allowed and count as empty.
      if (!parts_[cur_]) {
        ++cur_;
        continue;
      }
      util::Result<size_t> r = parts_[cur_]->read(buf, n);
      // A 0 for an empty buffer says nothing about the end of the part, so it must not advance
      // `cur_`.
      if (!r.ok() || r.value() > 0 || n == 0) {
        return r;
      }
      ++cur_;
    }
    return size_t{0};
  }
  void close() override {
    for (auto& p : parts_) {
      if (p) {
        p->close();
      }
    }
  }
  bool rewind() override {
    for (auto& p : parts_) {
      // A failure may leave earlier parts already rewound while `cur_` stays put, so the chain
      // should not be read on after a false.
      if (p && !p->rewind()) {
        return false;
      }
    }
    cur_ = 0;
    return true;
  }

 private:
  std::vector<std::unique_ptr<Body>> parts_;
  size_t cur_ = 0;
};

class FdBody : public Body {
 public:
  FdBody(int fd, bool own, std::string name, int64_t limit)
      : fd_(fd), own_(own), name_(std::move(name)), limit_(limit), left_(limit) {
    struct stat st {};
    // Only a regular file reads the same bytes again from where it began.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      // The offset at construction, not 0, is what rewind() returns to, so a body can cover the
      // tail of a file.
      start_ = ::lseek(fd_, 0, SEEK_CUR);
    }
  }
  ~FdBody() override { FdBody::close(); }

  util::Result<size_t> read(char* buf, size_t n) override {
    if (fd_ < 0) {
      return util::Error::plain("read " + name_ + ": file already closed");
    }
    if (left_ >= 0) {
      // With a limit of 5 and a 3-byte buffer the reads ask for 3, then 2, then 0, which ends the
      // body without touching the descriptor. A negative `left_` means no limit.
      n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
    }
    if (n == 0) {
      return size_t{0};
    }
    ssize_t k = util::readRetry(fd_, buf, n);
    if (k < 0) {
      return util::Error::plain("read " + name_ + ": " + std::strerror(errno));
    }
    if (left_ >= 0) {
      left_ -= k;
    }
    return static_cast<size_t>(k);
  }
  void close() override {
    if (fd_ >= 0 && own_) {
      ::close(fd_);
    }
    // Set for a borrowed descriptor too: reads and rewinds fail from here on, and a second close()
    // does nothing.
    fd_ = -1;
  }
  bool rewind() override {
    if (fd_ < 0 || start_ < 0 || ::lseek(fd_, start_, SEEK_SET) != start_) {
      return false;
    }
    // The full allowance has to come back with the offset, or the second pass would stop short.
    left_ = limit_;
    return true;
  }

 private:
  int fd_;
  bool own_;
  std::string name_;
  int64_t limit_;
  int64_t left_;
  off_t start_ = -1;  ///< where reading began; -1 when it cannot begin there again
};

}  // namespace

std::unique_ptr<Body> stringBody(std::string data) {
  return std::make_unique<StringBody>(std::move(data));
}

std::unique_ptr<Body> concatBody(std::vector<std::unique_ptr<Body>> parts) {
  return std::make_unique<ConcatBody>(std::move(parts));
}

std::unique_ptr<Body> fdBody(int fd, bool ownFd, std::string name, int64_t limit) {
  return std::make_unique<FdBody>(fd, ownFd, std::move(name), limit);
}

util::Result<std::unique_ptr<Body>> fileBody(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return util::Error::plain("open " + path + ": " + std::strerror(errno));
  }
  return fdBody(fd, true, path);
}

util::Error discardAll(Body& body) {
  char buf[32 * 1024];
  for (;;) {
    util::Result<size_t> n = body.read(buf, sizeof buf);
    if (!n.ok()) {
      return n.error();
    }
    if (n.value() == 0) {
      return {};
    }
  }
}

}  // namespace http
