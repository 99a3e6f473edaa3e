#pragma once
// One HTTP exchange driven through a libcurl multi handle, so that the caller
// can stop once the reply's headers are in and pull the body later at its
// own pace.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/curl_api.h"
#include "http/transport.h"
#include "util/context.h"
#include "util/error.h"

namespace http::curl {

class Transfer {
 public:
  /// Takes over the request body; `declared` is its length (-1: unknown).
  Transfer(const Api& api, std::unique_ptr<Body> reqBody, int64_t declared);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  /// Sets the callbacks and the error buffer; fails if libcurl refuses.
  util::Error init();
  /// Keeps `list` alive (and frees it) for the life of the transfer.
  void ownHeaders(curl_slist* list) { headers_ = list; }

  /// Fails the exchange once no byte has moved either way for `limit` of
  /// waiting (0: never). Time the caller spends between reads does not count.
  void setStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }

  /// Starts the exchange and runs it until the final reply's headers are in
  /// or it failed. `headerTimeout` > 0 bounds the wait once the request is
  /// sent. `ctx` bounds the whole exchange, body reading included: once it
  /// ends, every call fails with its error.
  util::Error start(std::chrono::milliseconds headerTimeout, util::Context ctx = {});

  int status() const { return status_; }
  /// libcurl's result of a finished exchange (CURLE_OK while it runs).
  CURLcode result() const { return result_; }
  /// The header fields of the last reply seen, in order.
  Headers header() const;

  /// The absolute URL the last reply redirects to ("" when it does not),
  /// whether or not libcurl follows it.
  std::string redirectUrl() const;

  /// Hands the request body back (null when there was none), for sending
  /// it again; the transfer must not run any more.
  std::unique_ptr<Body> takeBody() { return std::move(reqBody_); }
  /// Closes the request body once it has gone out in full; one the server
  /// answered before reading it all stays until the transfer ends.
  void releaseSentBody();

  /// Reply body bytes as in Body::read; blocks until some arrive.
  util::Result<size_t> read(char* buf, size_t n);
  /// The rest of the reply body as in Body::forEachPiece: what is held
  /// already first, then each piece as libcurl delivers it, from its own
  /// buffer. An error of `piece`, or the context's, ends the exchange.
  util::Error forEachPiece(const PieceFn& piece);
  /// Ends the exchange and releases every handle; safe to call twice.
  void close();

 private:
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onWrite(char* data, size_t size, size_t n, void* self);
  static size_t onRead(char* data, size_t size, size_t n, void* self);
  static int onPrereq(void* self, char* conn, char* local, int remotePort, int localPort);
  static int onSeek(void* self, curl_off_t offset, int origin);

  size_t readRequestBody(char* data, size_t n);
  void requestSent();
  /// One round of work: lets libcurl run, then waits up to `waitMs` for the
  /// sockets when nothing is ready. Fails only when libcurl itself does.
  util::Error step(int waitMs);
  util::Error failure() const;
  /// The context's error, which also ends the exchange.
  util::Error contextEnded();
  util::Error stalled() const;

  const Api& api_;
  util::Context ctx_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};

  std::unique_ptr<Body> reqBody_;
  bool hasBody_;
  bool bodySent_ = false;  ///< all of it went out (until libcurl rewinds it)
  int64_t declared_;
  int64_t sent_ = 0;
  util::Error bodyErr_;
  std::optional<std::chrono::steady_clock::time_point> sentAt_;

  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool headersDone_ = false;

  std::chrono::milliseconds stallLimit_{0};
  std::chrono::steady_clock::duration idle_{};  ///< waited since bytes last moved
  bool moved_ = false;                          ///< bytes moved since the last step

  std::string buf_;
  size_t off_ = 0;
  // Where arriving data goes while forEachPiece() runs, and the error that
  // stopped it.
  const PieceFn* sink_ = nullptr;
  util::Error sinkErr_;
  bool paused_ = false;
  bool done_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace http::curl
