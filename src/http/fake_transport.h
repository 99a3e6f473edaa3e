#pragma once
// The one fake transport of the tests of every layer above the transport:
// a Transport that records each request (body read to its end) and answers
// from a queue of scripted replies, whose bodies report whether they were
// read to the end and closed; and that body, which serves as a request body
// too.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/reason_phrase.h"
#include "http/transport.h"
#include "util/error.h"

namespace http::testing {

/// A scripted reply, or `sendError` to fail the round trip.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> header;
  std::string body;
  /// The status line's text; empty: the status and its reason phrase.
  std::string statusText;
  /// Declared length; kBodySize means the body's size.
  static constexpr int64_t kBodySize = -2;
  int64_t contentLength = kBodySize;
  util::Error readError;  ///< returned by read once the body is used up
  util::Error sendError;
};

/// A reply of `status` with `body`, and `statusText` when not empty.
inline FakeReply replyWith(int status, std::string body, std::string statusText = "") {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.statusText = std::move(statusText);
  return r;
}

/// A round trip that fails with `err`.
inline FakeReply failingWith(util::Error err) {
  FakeReply r;
  r.sendError = std::move(err);
  return r;
}

/// One request as the transport saw it.
struct SeenRequest {
  std::string method;
  std::string url;
  Headers header;
  int64_t contentLength = 0;
  bool hasBody = false;
  std::string body;
};

/// What became of a reply body.
struct BodyState {
  bool drained = false;  ///< read until it reported its end (or error)
  int closes = 0;
};

/// Serves `data` a few bytes at a time (`piece`), so that readers must loop;
/// then `readError`, or its end. Tells `state` what became of it.
class FakeBody : public Body {
 public:
  explicit FakeBody(std::string data, util::Error readError = {},
                    std::shared_ptr<BodyState> state = std::make_shared<BodyState>(),
                    size_t piece = 7)
      : data_(std::move(data)),
        readError_(std::move(readError)),
        state_(std::move(state)),
        piece_(piece) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ == data_.size()) {
      state_->drained = true;
      if (readError_) {
        return readError_;
      }
      return size_t{0};
    }
    size_t k = std::min({n, data_.size() - pos_, piece_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void close() override { ++state_->closes; }

 private:
  std::string data_;
  size_t pos_ = 0;
  util::Error readError_;
  std::shared_ptr<BodyState> state_;
  size_t piece_;
};

class FakeTransport : public Transport {
 public:
  void push(FakeReply r) { replies_.push_back(std::move(r)); }

  util::Result<std::unique_ptr<Response>> roundTrip(Request& req) override {
    SeenRequest seen{req.method, req.url, req.header, req.contentLength, req.body != nullptr, {}};
    if (req.body) {
      util::Result<std::string> all = readAll(*req.body);
      req.body->close();
      // As a real transport, it cannot send what it cannot read.
      if (!all.ok()) {
        return all.error();
      }
      seen.body = all.value();
    }
    requests.push_back(seen);
    if (replies_.empty()) {
      return util::Error::plain("fake transport: no reply scripted for " + req.method + " " +
                                req.url);
    }
    FakeReply r = std::move(replies_.front());
    replies_.pop_front();
    if (r.sendError) {
      return r.sendError;
    }
    auto resp = std::make_unique<Response>();
    resp->status = r.status;
    resp->statusText = !r.statusText.empty()
                           ? r.statusText
                           : std::to_string(r.status) + " " + reasonPhrase(r.status);
    for (auto& [k, v] : r.header) {
      resp->header.add(k, v);
    }
    resp->contentLength = r.contentLength == FakeReply::kBodySize
                              ? static_cast<int64_t>(r.body.size())
                              : r.contentLength;
    bodies.push_back(std::make_shared<BodyState>());
    resp->body = std::make_unique<FakeBody>(std::move(r.body), r.readError, bodies.back());
    return resp;
  }

  /// How often the reply bodies handed out were closed, all together.
  int replyBodyCloses() const {
    int n = 0;
    for (const auto& b : bodies) {
      n += b->closes;
    }
    return n;
  }

  std::vector<SeenRequest> requests;
  std::vector<std::shared_ptr<BodyState>> bodies;  ///< one per reply handed out

 private:
  std::deque<FakeReply> replies_;
};

}  // namespace http::testing
