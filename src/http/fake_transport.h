#pragma once
// Test helper for every layer above the transport: a Transport that records
// each request (body read to its end) and answers from a queue of scripted
// replies, whose bodies report whether they were read to the end and closed.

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
  /// Declared length; kBodySize means the body's size.
  static constexpr int64_t kBodySize = -2;
  int64_t contentLength = kBodySize;
  util::Error readError;  ///< returned by read once the body is used up
  util::Error sendError;
};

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

class FakeBody : public Body {
 public:
  FakeBody(std::string data, util::Error readError, std::shared_ptr<BodyState> state)
      : data_(std::move(data)), readError_(std::move(readError)), state_(std::move(state)) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ == data_.size()) {
      state_->drained = true;
      if (readError_) {
        return readError_;
      }
      return size_t{0};
    }
    // Small pieces, so that readers must loop.
    size_t k = std::min({n, data_.size() - pos_, size_t{7}});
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
};

class FakeTransport : public Transport {
 public:
  void push(FakeReply r) { replies_.push_back(std::move(r)); }

  util::Result<std::unique_ptr<Response>> roundTrip(Request& req) override {
    SeenRequest seen{req.method, req.url, req.header, req.contentLength, req.body != nullptr, {}};
    if (req.body) {
      util::Result<std::string> all = readAll(*req.body);
      seen.body = all.hasValue() ? all.value() : std::string();
      req.body->close();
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
    resp->statusText = std::to_string(r.status) + " " + reasonPhrase(r.status);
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

  std::vector<SeenRequest> requests;
  std::vector<std::shared_ptr<BodyState>> bodies;  ///< one per reply handed out

 private:
  std::deque<FakeReply> replies_;
};

}  // namespace http::testing
