#pragma once
// Capture of a request body so that it can be both signed and sent.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/transport.h"
#include "util/error.h"

namespace auth::seekable {

/// Largest body that is captured: 16 MiB.
constexpr int64_t MaxBodyLength = int64_t{16} << 20;

/// "no body": the request has no body, or declares a length of 0.
const util::Error& ErrNoBody();
/// "too large body": the body is longer than `MaxBodyLength`.
const util::Error& ErrTooLargeBody();

/// A re-readable body over bytes held in memory. `bytes()` hands out the
/// unread rest without consuming it and `seekStart()` rewinds; `close()`
/// closes the body the bytes were captured from, if any.
class SeekableBody : public http::Body {
 public:
  explicit SeekableBody(std::string data, std::unique_ptr<http::Body> origin = nullptr);

  util::Result<size_t> read(char* buf, size_t n) override;
  void close() override;
  std::string_view bytes() const { return std::string_view(data_).substr(pos_); }
  void seekStart() { pos_ = 0; }
  bool rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  std::unique_ptr<http::Body> origin_;
};

/// Captures `req`'s body and returns it as a re-readable body, which then
/// also is `req`'s body (owned by `req`; the declared length is unchanged).
/// A body that already is re-readable is returned as it is. Fails with
/// `ErrNoBody()`, `ErrTooLargeBody()` (an undeclared-length body is then put back
/// together unread) or the body's read error ("unexpected EOF" when it is
/// shorter than declared).
util::Result<SeekableBody*> newBody(http::Request& req);

}  // namespace auth::seekable
