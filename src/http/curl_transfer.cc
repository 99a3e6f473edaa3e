#include "http/curl_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util/parse_int.h"
#include "util/url.h"

namespace http::curl {
namespace {

// Above this much unread reply data the transfer pauses until the reader
// catches up, so that large replies stream in constant memory.
constexpr size_t kMaxBuffered = 256 * 1024;
constexpr int kPollMs = 1000;
constexpr int kCancelPollMs = 200;

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) {
    return {};
  }
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Transfer::Transfer(const Api& api, std::unique_ptr<Body> reqBody, int64_t declared)
    : api_(api), reqBody_(std::move(reqBody)), hasBody_(reqBody_ != nullptr), declared_(declared) {}

Transfer::~Transfer() { close(); }

util::Error Transfer::init() {
  easy_ = api_.easyInit();
  multi_ = api_.multiInit();
  if (easy_ == nullptr || multi_ == nullptr) {
    return util::Error::plain("libcurl: cannot create a transfer");
  }
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) {
      rc = api_.easySetopt(easy_, opt, value);
    }
  };
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(errbuf_));
  set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  if (reqBody_) {
    set(CURLOPT_READFUNCTION, &Transfer::onRead);
    set(CURLOPT_READDATA, static_cast<void*>(this));
    // libcurl sends a body again when a reused connection turns out to be
    // closed; without this it fails with "necessary data rewind wasn't
    // possible" even for a body that can start over.
    set(CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(this));
  }
  if (rc != CURLE_OK) {
    return util::Error::plain(std::string("libcurl: ") + api_.easyStrerror(rc));
  }
  return {};
}

util::Error Transfer::start(std::chrono::milliseconds headerTimeout, util::Context ctx) {
  ctx_ = std::move(ctx);
  if (util::Error err = contextEnded()) {
    return err;
  }
  CURLMcode mc = api_.multiAddHandle(multi_, easy_);
  if (mc != CURLM_OK) {
    return util::Error::plain(std::string("libcurl: ") + api_.multiStrerror(mc));
  }
  bool bounded = headerTimeout.count() > 0;
  while (!headersDone_ && !done_) {
    int waitMs = kPollMs;
    if (bounded && sentAt_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *sentAt_ + headerTimeout - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return util::Error::plain("timeout awaiting response headers");
      }
      waitMs = static_cast<int>(std::min<long>(left.count(), kPollMs));
    }
    if (util::Error err = step(waitMs)) {
      return err;
    }
  }
  if (!headersDone_) {
    // Finished without a final header block: either it failed, or the last
    // block was one we expected libcurl to follow and it did not.
    if (result_ != CURLE_OK) {
      return failure();
    }
    headersDone_ = true;
  }
  if (status_ == 0) {
    return util::Error::plain("malformed HTTP response: no status line");
  }
  return {};
}

std::string Transfer::redirectUrl() const {
  const char* url = nullptr;
  if (easy_ == nullptr || api_.easyGetinfo(easy_, CURLINFO_REDIRECT_URL, &url) != CURLE_OK ||
      url == nullptr) {
    return {};
  }
  return url;
}

void Transfer::releaseSentBody() {
  if (reqBody_ && bodySent_) {
    reqBody_->close();
    reqBody_.reset();
  }
}

util::Result<size_t> Transfer::read(char* buf, size_t n) {
  if (util::Error err = ctx_.err()) {
    close();
    return err;
  }
  if (closed_) {
    return util::Error::plain("read on closed response body");
  }
  for (;;) {
    if (off_ < buf_.size()) {
      size_t k = std::min(n, buf_.size() - off_);
      std::memcpy(buf, buf_.data() + off_, k);
      off_ += k;
      if (off_ == buf_.size()) {
        buf_.clear();
        off_ = 0;
      }
      return k;
    }
    if (done_) {
      if (result_ != CURLE_OK) {
        return failure();
      }
      return size_t{0};
    }
    if (paused_) {
      paused_ = false;
      // May deliver the held-back data at once, through onWrite.
      api_.easyPause(easy_, CURLPAUSE_CONT);
      continue;
    }
    if (util::Error err = step(kPollMs)) {
      return err;
    }
  }
}

util::Error Transfer::forEachPiece(const PieceFn& piece) {
  if (util::Error err = contextEnded()) {
    return err;
  }
  if (closed_) {
    return util::Error::plain("read on closed response body");
  }
  sinkErr_ = {};
  if (off_ < buf_.size()) {
    sinkErr_ = piece(std::string_view(buf_).substr(off_));
    buf_.clear();
    off_ = 0;
  }
  sink_ = &piece;
  util::Error err;
  while (!err && !sinkErr_ && !done_) {
    if (paused_) {
      paused_ = false;
      // Delivers the held-back data at once, through onWrite.
      api_.easyPause(easy_, CURLPAUSE_CONT);
    } else {
      err = step(kPollMs);
    }
  }
  sink_ = nullptr;
  if (sinkErr_) {
    // The consumer's error (or the context's) tells what went wrong, not the
    // refused write libcurl saw; nothing more may arrive after it.
    close();
    return std::move(sinkErr_);
  }
  if (err) {
    return err;
  }
  return result_ != CURLE_OK ? failure() : util::Error();
}

void Transfer::close() {
  closed_ = true;
  if (multi_ != nullptr && easy_ != nullptr) {
    api_.multiRemoveHandle(multi_, easy_);
  }
  if (easy_ != nullptr) {
    api_.easyCleanup(easy_);
    easy_ = nullptr;
  }
  if (multi_ != nullptr) {
    api_.multiCleanup(multi_);
    multi_ = nullptr;
  }
  if (headers_ != nullptr) {
    api_.slistFreeAll(headers_);
    headers_ = nullptr;
  }
  if (reqBody_) {
    reqBody_->close();
    reqBody_.reset();
  }
  buf_.clear();
  buf_.shrink_to_fit();
  off_ = 0;
  if (!done_) {
    done_ = true;
    result_ = CURLE_OK;
  }
}

util::Error Transfer::contextEnded() {
  util::Error err = ctx_.err();
  if (err) {
    // Nothing more may move once the caller gave up.
    close();
  }
  return err;
}

util::Error Transfer::step(int waitMs) {
  if (util::Error err = contextEnded()) {
    return err;
  }
  auto began = std::chrono::steady_clock::now();
  int running = 0;
  CURLMcode mc = api_.multiPerform(multi_, &running);
  if (mc != CURLM_OK) {
    return util::Error::plain(std::string("libcurl: ") + api_.multiStrerror(mc));
  }
  int left = 0;
  while (CURLMsg* msg = api_.multiInfoRead(multi_, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  if (running == 0 && !done_) {
    // Nothing left to run, yet no completion message: treat as finished so
    // that no caller spins.
    done_ = true;
  }
  if (done_) {
    return {};
  }
  if (moved_) {
    // Progress: the caller looks at what arrived before waiting again.
    moved_ = false;
    idle_ = {};
    return {};
  }
  if (stallLimit_.count() > 0 && idle_ >= stallLimit_) {
    return stalled();
  }
  if (running > 0) {
    if (std::optional<util::Clock::time_point> deadline = ctx_.deadline()) {
      auto remain = std::chrono::ceil<std::chrono::milliseconds>(*deadline - util::Clock::now());
      waitMs = static_cast<int>(std::clamp<long>(remain.count(), 0, waitMs));
    }
    // Without a descriptor for the cancel switch, look at it often enough.
    if (ctx_.cancellable() && ctx_.fd() < 0) {
      waitMs = std::min(waitMs, kCancelPollMs);
    }
    if (stallLimit_.count() > 0) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit_ - idle_);
      waitMs = static_cast<int>(std::min<long>(waitMs, std::max<long>(rest.count() + 1, 1)));
    }
    curl_waitfd cancelFd{ctx_.fd(), CURL_WAIT_POLLIN, 0};
    unsigned extra = ctx_.fd() >= 0 ? 1 : 0;
    mc = api_.multiPoll(multi_, extra != 0 ? &cancelFd : nullptr, extra, waitMs, nullptr);
    if (mc != CURLM_OK) {
      return util::Error::plain(std::string("libcurl: ") + api_.multiStrerror(mc));
    }
  }
  // Only time spent here, waiting on the peer, counts towards a stall.
  idle_ += std::chrono::steady_clock::now() - began;
  return {};
}

util::Error Transfer::stalled() const {
  const char* url = nullptr;
  std::string host;
  if (api_.easyGetinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    host = util::urlHost(url);
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(stallLimit_).count();
  std::string limit =
      secs > 0 ? std::to_string(secs) + " seconds" : std::to_string(stallLimit_.count()) + " ms";
  return util::Error::plain("connection to " + (host.empty() ? std::string("the server") : host) +
                            " stalled: no data sent or received for " + limit);
}

util::Error Transfer::failure() const {
  if (bodyErr_) {
    return bodyErr_;
  }
  std::string text = api_.easyStrerror(result_);
  if (errbuf_[0] != '\0') {
    text += ": ";
    text += trim(errbuf_);
  }
  return util::Error::plain(text);
}

void Transfer::requestSent() {
  if (!sentAt_) {
    sentAt_ = std::chrono::steady_clock::now();
  }
}

size_t Transfer::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t total = size * n;
  t->moved_ = true;
  if (t->headersDone_) {
    return total;  // trailers of a chunked reply
  }
  std::string_view line(data, total);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new header block: an interim reply, a redirect being followed, or
    // the final reply. Only the last one counts.
    t->fields_.clear();
    size_t sp = line.find(' ');
    util::Result<int64_t> status = sp == std::string_view::npos
                                       ? util::Error::plain("no status")
                                       : util::parseInt(line.substr(sp + 1, 3), 0, 999);
    t->status_ = status.ok() ? static_cast<int>(status.value()) : 0;
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    bool redirect = t->status_ >= 300 && t->status_ < 400 && t->header().has("Location");
    // A redirect with a Location may still be followed; its block is only
    // final if body data or the end of the transfer comes next.
    if (t->status_ >= 200 && !redirect) {
      t->headersDone_ = true;
    }
    return total;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->fields_.empty()) {
    // Obsolete line folding: the line continues the previous value.
    std::string& value = t->fields_.back().second;
    value += ' ';
    value += trim(line);
    return total;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->fields_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return total;
}

Headers Transfer::header() const {
  Headers h;
  for (const auto& [k, v] : fields_) {
    h.add(k, v);
  }
  return h;
}

size_t Transfer::onWrite(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t total = size * n;
  // Body data only reaches us for the reply libcurl does not follow.
  t->headersDone_ = true;
  if (t->sink_ != nullptr) {
    if (t->sinkErr_) {
      return 0;
    }
    // One perform may deliver many pieces: the caller may have given up in
    // between.
    t->sinkErr_ = t->ctx_.err();
    if (!t->sinkErr_) {
      t->sinkErr_ = (*t->sink_)(std::string_view(data, total));
    }
    if (t->sinkErr_) {
      return 0;  // ends the transfer
    }
    t->moved_ = true;
    return total;
  }
  if (t->buf_.size() - t->off_ >= kMaxBuffered) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->buf_.append(data, total);
  t->moved_ = true;
  return total;
}

size_t Transfer::onRead(char* data, size_t size, size_t n, void* self) {
  return static_cast<Transfer*>(self)->readRequestBody(data, size * n);
}

int Transfer::onSeek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (offset != 0 || origin != SEEK_SET || !t->reqBody_ || !t->reqBody_->rewind()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->sent_ = 0;
  t->bodySent_ = false;
  return CURL_SEEKFUNC_OK;
}

int Transfer::onPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  if (!t->hasBody_) {
    t->requestSent();
  }
  return CURL_PREREQFUNC_OK;
}

size_t Transfer::readRequestBody(char* data, size_t n) {
  if (!reqBody_ || bodySent_) {
    return 0;
  }
  if (declared_ >= 0) {
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), declared_ - sent_));
  }
  util::Result<size_t> got = n == 0 ? util::Result<size_t>(size_t{0}) : reqBody_->read(data, n);
  if (!got.ok()) {
    bodyErr_ = got.error();
    return CURL_READFUNC_ABORT;
  }
  sent_ += static_cast<int64_t>(got.value());
  if (got.value() > 0) {
    moved_ = true;
  }
  bool atDeclaredEnd = declared_ >= 0 && sent_ == declared_;
  if (got.value() == 0 || atDeclaredEnd) {
    if (declared_ >= 0) {
      // The body must hold exactly the declared number of bytes: a file that
      // changed size since its length was taken must not go out truncated
      // or cut off silently.
      char extra = 0;
      util::Result<size_t> more =
          sent_ < declared_ ? util::Result<size_t>(size_t{0}) : reqBody_->read(&extra, 1);
      int64_t actual = sent_ + static_cast<int64_t>(more.ok() ? more.value() : 0);
      if (!more.ok()) {
        bodyErr_ = more.error();
        return CURL_READFUNC_ABORT;
      }
      if (actual != declared_) {
        bodyErr_ = util::Error::plain("http: ContentLength=" + std::to_string(declared_) +
                                      " with Body length " + std::to_string(actual));
        return CURL_READFUNC_ABORT;
      }
    }
    // Kept open: the request may have to be sent again.
    bodySent_ = true;
    requestSent();
  }
  return got.value();
}

}  // namespace http::curl
