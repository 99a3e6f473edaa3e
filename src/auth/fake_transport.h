#pragma once
// Test helper: a transport that records what it is sent and answers from a
// queue of canned replies, and bodies that count their closes.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/transport.h"
#include "util/error.h"

namespace auth::testing {

/// Serves `data` a few bytes at a time, so that readers must loop; counts
/// `close` calls in `*closes`.
class ChunkedBody : public http::Body {
 public:
  explicit ChunkedBody(std::string data, std::shared_ptr<int> closes = std::make_shared<int>(),
                       util::Error failAtEnd = {})
      : data_(std::move(data)), closes_(std::move(closes)), failAtEnd_(std::move(failAtEnd)) {}

  util::Result<size_t> read(char* buf, size_t n) override {
    if (pos_ == data_.size() && failAtEnd_) {
      return failAtEnd_;
    }
    size_t k = std::min({n, data_.size() - pos_, size_t{4093}});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void close() override { ++*closes_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  std::shared_ptr<int> closes_;
  util::Error failAtEnd_;
};

/// One request as the transport saw it, body read to its end.
struct SentRequest {
  std::string method;
  std::string url;
  http::Headers header;
  int64_t contentLength = 0;
  bool hasBody = false;
  std::string body;
};

/// A canned reply, or `err` to fail the round trip.
struct CannedReply {
  int status = 200;
  std::string statusText = "200 OK";
  std::string body;
  util::Error err;
};

class FakeTransport : public http::Transport {
 public:
  std::vector<SentRequest> sent;
  std::deque<CannedReply> replies;
  std::shared_ptr<int> replyBodyCloses = std::make_shared<int>();

  util::Result<std::unique_ptr<http::Response>> roundTrip(http::Request& req) override {
    SentRequest s{req.method, req.url, req.header, req.contentLength, req.body != nullptr, ""};
    if (req.body) {
      auto all = http::readAll(*req.body);
      if (!all.ok()) {
        return all.error();
      }
      s.body = all.value();
    }
    sent.push_back(std::move(s));
    if (replies.empty()) {
      return util::Error::plain("fake transport: no reply queued");
    }
    CannedReply r = std::move(replies.front());
    replies.pop_front();
    if (r.err) {
      return r.err;
    }
    auto resp = std::make_unique<http::Response>();
    resp->status = r.status;
    resp->statusText = r.statusText;
    resp->contentLength = static_cast<int64_t>(r.body.size());
    resp->body = std::make_unique<ChunkedBody>(std::move(r.body), replyBodyCloses);
    return resp;
  }
};

}  // namespace auth::testing
