#include "auth/seekable.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace auth::seekable {

// Made on first use: a run that sends no body pays nothing for them.
const util::Error& ErrNoBody() {
  static const util::Error e = util::Error::plain("no body");
  return e;
}

const util::Error& ErrTooLargeBody() {
  static const util::Error e = util::Error::plain("too large body");
  return e;
}

namespace {

// The bytes already taken from a body followed by the rest of that body, so
// that a body refused as too large is still whole for whoever sends it.
class ReplayBody : public http::Body {
 public:
  ReplayBody(std::string head, std::unique_ptr<http::Body> rest)
      : head_(std::move(head)), rest_(std::move(rest)) {}

  util::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ < head_.size()) {
      size_t k = std::min(n, head_.size() - pos_);
      std::memcpy(buf, head_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    return rest_->read(buf, n);
  }
  void close() override { rest_->close(); }

 private:
  std::string head_;
  size_t pos_ = 0;
  std::unique_ptr<http::Body> rest_;
};

// Reads until `limit` bytes are in `out` or the body ends.
util::Error readUpTo(http::Body& body, size_t limit, std::string& out) {
  char buf[32 * 1024];
  while (out.size() < limit) {
    auto got = body.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!got.ok()) {
      return got.error();
    }
    if (got.value() == 0) {
      break;
    }
    out.append(buf, got.value());
  }
  return {};
}

}  // namespace

SeekableBody::SeekableBody(std::string data, std::unique_ptr<http::Body> origin)
    : data_(std::move(data)), origin_(std::move(origin)) {}

util::Result<size_t> SeekableBody::read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

void SeekableBody::close() {
  if (origin_) {
    origin_->close();
  }
}

util::Result<SeekableBody*> newBody(http::Request& req) {
  if (!req.body) {
    return ErrNoBody();
  }
  if (auto* s = dynamic_cast<SeekableBody*>(req.body.get())) {
    return s;
  }
  std::string data;
  if (req.contentLength > MaxBodyLength) {
    return ErrTooLargeBody();
  }
  if (req.contentLength == 0) {
    return ErrNoBody();
  }
  if (req.contentLength > 0) {
    auto want = static_cast<size_t>(req.contentLength);
    data.reserve(want);
    if (util::Error e = readUpTo(*req.body, want, data)) {
      return e;
    }
    if (data.size() < want) {
      return util::Error::plain("unexpected EOF");
    }
  } else {
    if (util::Error e = readUpTo(*req.body, static_cast<size_t>(MaxBodyLength) + 1, data)) {
      return e;
    }
    if (data.size() > static_cast<size_t>(MaxBodyLength)) {
      req.body = std::make_unique<ReplayBody>(std::move(data), std::move(req.body));
      return ErrTooLargeBody();
    }
  }
  auto body = std::make_unique<SeekableBody>(std::move(data), std::move(req.body));
  SeekableBody* raw = body.get();
  req.body = std::move(body);
  return raw;
}

}  // namespace auth::seekable
