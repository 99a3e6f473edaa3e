#pragma once
// HTTP requests, replies and the one-operation transport interface through
// which every remote call passes. Transports decorate each other: the
// signing transports wrap the libcurl transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.h"
#include "util/error.h"
#include "util/spool.h"

namespace http {

/// Header fields: names compare case-insensitively, values keep their order.
class Headers {
 public:
  /// First value of `name`, or "".
  std::string get(std::string_view name) const;
  /// All values of `name`, in the order received or added.
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;
  /// Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string value);
  void add(std::string_view name, std::string value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Takes one piece of a body; an error stops the body. The piece is valid
/// only during the call.
using PieceFn = std::function<util::Error(std::string_view)>;

/// A body read as a stream. `read` returns the number of bytes stored in
/// `buf` (0 at the end) or an error; `close` releases what the body holds
/// and is safe to call twice. Destruction closes.
class Body {
 public:
  virtual ~Body() = default;
  virtual util::Result<size_t> read(char* buf, size_t n) = 0;
  /// Hands the rest of the body to `piece` in the pieces it comes in, up to
  /// its end; stops at the first read error or error of `piece` and returns
  /// it. By default reads into a buffer of its own; bodies that hold their
  /// bytes somewhere already hand them over from there.
  virtual util::Error forEachPiece(const PieceFn& piece);
  virtual void close() {}
  /// Starts the body again at its first byte, so that a request can be sent
  /// once more; false when it cannot (a stream, a closed body), and then
  /// it must not be read again. By default bodies cannot.
  virtual bool rewind() { return false; }
};

/// Reads `body` to its end; fails with the read error.
util::Result<std::string> readAll(Body& body);
/// Reads `body` to its end, or fails once it holds more than `limit` bytes:
/// "reply body larger than N MiB" (what was read is dropped).
util::Result<std::string> readAll(Body& body, size_t limit);
/// The error of a reply body past `limit` bytes.
util::Error replyTooLarge(size_t limit);
/// Reads `body` to its end into `into`, for bodies too large to hold in
/// memory; fails with the read error or the spool's.
util::Error readAll(Body& body, util::Spool& into);

struct Request {
  std::string method = "GET";
  std::string url;  ///< absolute URL as sent
  Headers header;
  std::unique_ptr<Body> body;  ///< null: no body
  int64_t contentLength = 0;   ///< declared length; -1 unknown (chunked)
  /// Ends the exchange, body reading included, with the context's error
  /// once it is cancelled or its deadline passes.
  util::Context context;
  /// Exempts the exchange from the transport's stall limit, for peers that
  /// may rightly stay silent for long (a daemon working on a long task).
  bool noStallLimit = false;
};

struct Response {
  int status = 0;
  std::string statusText;  ///< "404 Not Found"
  Headers header;
  int64_t contentLength = -1;  ///< -1 when the reply declares none
  std::unique_ptr<Body> body;  ///< never null; must be closed by the receiver
};

/// Sends one request and returns the reply with its body unread, or the
/// error that prevented a reply. May change `req` (headers, body).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual util::Result<std::unique_ptr<Response>> roundTrip(Request& req) = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

/// The default transport: libcurl, TLS verified, proxies from the
/// environment (http::proxyFor), redirects of GET and HEAD followed (those of
/// other methods as http::checkRedirect allows), no overall time-out, but an exchange in
/// which no byte moved for the stall limit (ZVELK_STALL_TIMEOUT seconds,
/// default 120) fails. libcurl is loaded and initialised on first use.
TransportPtr defaultTransport();

}  // namespace http
