#include "http/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "http/body.h"
#include "http/ca_bundle.h"
#include "http/curl_api.h"
#include "http/curl_transfer.h"
#include "http/exchange_trace.h"
#include "http/proxy.h"
#include "http/reason_phrase.h"
#include "http/redirect.h"
#include "util/ascii.h"
#include "util/parse_int.h"
#include "util/sys_error.h"

namespace http {
namespace {

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Values are never quoted: they may be credentials.
util::Error checkRequest(const Request& req) {
  if (!isToken(req.method)) {
    return util::Error::plain("net/http: invalid method \"" + req.method + "\"");
  }
  for (const auto& [name, value] : req.header.fields()) {
    if (!isToken(name)) {
      return util::Error::plain("net/http: invalid header field name \"" + name + "\"");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return util::Error::plain("net/http: invalid header field value for \"" + name + "\"");
    }
  }
  return {};
}

int64_t parseLength(const std::string& s) {
  // Digits only: no sign, no blanks.
  // Header bytes may be above 0x7f: plain char must not reach isdigit.
  if (s.empty() ||
      !std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  util::Result<int64_t> n = util::parseInt(s, 0);
  return n.ok() ? n.value() : -1;
}

// The reply's body length as far as the headers tell it; -1 when unknown.
int64_t replyLength(const std::string& method, int status, const Headers& h) {
  if (method == "HEAD") {
    return parseLength(h.get("Content-Length"));
  }
  if (status / 100 == 1 || status == 204 || status == 304) {
    return 0;
  }
  for (const std::string& te : h.values("Transfer-Encoding")) {
    if (util::toLower(te).find("chunked") != std::string::npos) {
      return -1;
    }
  }
  return parseLength(h.get("Content-Length"));
}

bool isHttps(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  return util::equalFold(url.substr(0, kHttps.size()), kHttps);
}

// libcurl words a socket it could not open as a TCP connection to the URL's
// host ("Failed to connect to docker port 80"); the system's reason says
// what is wrong with the socket ("no such file or directory").
util::Error socketFailure(const curl::Api& api, curl::Transfer& t, util::Error err) {
  long osErrno = 0;
  if (t.result() == CURLE_COULDNT_CONNECT &&
      api.easyGetinfo(t.easy(), CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno > 0) {
    return util::Error::plain(util::errnoText(static_cast<int>(osErrno)));
  }
  return err;
}

class CurlBody : public Body {
 public:
  CurlBody(std::unique_ptr<curl::ExchangeTrace> trace, std::unique_ptr<curl::Transfer> t)
      : trace_(std::move(trace)), t_(std::move(t)) {}
  ~CurlBody() override { CurlBody::close(); }
  util::Result<size_t> read(char* buf, size_t n) override { return t_->read(buf, n); }
  util::Error forEachPiece(const PieceFn& piece) override { return t_->forEachPiece(piece); }
  void close() override {
    t_->close();
    if (trace_) {
      trace_->finish();  // the reply body's size is known only now
    }
  }

 private:
  // Declared first so that it outlives the transfer, which reports to it
  // until its handle is gone.
  std::unique_ptr<curl::ExchangeTrace> trace_;
  std::unique_ptr<curl::Transfer> t_;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions opts) : opts_(std::move(opts)) {
    if (opts_.stallTimeoutMs < 0) {
      opts_.stallTimeoutMs = stallLimitMs();
    }
  }
  util::Result<std::unique_ptr<Response>> roundTrip(Request& req) override;

 private:
  // What one exchange needs besides the request.
  struct Exchange {
    std::string url;
    ProxyChoice proxy;
    std::string caFile;       ///< for the server
    std::string proxyCaFile;  ///< for an https proxy
    bool hasBody = false;
    int64_t declared = 0;
    bool follow = false;
  };
  util::Error configure(const curl::Api& api, curl::Transfer& t, const Request& req,
                        const Exchange& x) const;
  /// The proxy for `url` and the CA files, checked before anything is sent.
  util::Error prepare(Exchange& x) const;
  CurlOptions opts_;
};

util::Error CurlTransport::configure(const curl::Api& api, curl::Transfer& t, const Request& req,
                                     const Exchange& x) const {
  CURL* h = t.easy();
  CURLcode rc = CURLE_OK;
  const char* failedOpt = "";
  auto set = [&](const char* name, CURLoption opt, auto value) {
    if (rc == CURLE_OK) {
      rc = api.easySetopt(h, opt, value);
      failedOpt = name;
    }
  };
#define ZV_SET(opt, value) set(#opt, opt, value)
  ZV_SET(CURLOPT_URL, x.url.c_str());
  ZV_SET(CURLOPT_NOSIGNAL, 1L);
  ZV_SET(CURLOPT_FOLLOWLOCATION, x.follow ? 1L : 0L);
  ZV_SET(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  ZV_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  ZV_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The proxy is ours to choose: "" goes direct and an empty exception list
  // keeps libcurl from reading the environment itself.
  ZV_SET(CURLOPT_PROXY, x.proxy.url.c_str());
  ZV_SET(CURLOPT_NOPROXY, "");
  if (x.proxy.hasCredentials) {
    ZV_SET(CURLOPT_PROXYUSERNAME, x.proxy.user.c_str());
    ZV_SET(CURLOPT_PROXYPASSWORD, x.proxy.password.c_str());
  }
  if (!x.proxyCaFile.empty()) {
    ZV_SET(CURLOPT_PROXY_CAINFO, x.proxyCaFile.c_str());
  }
  // A proxy's tunnel reply must not pass for the server's reply.
  ZV_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The path goes out as built: libcurl would otherwise resolve "." and ".."
  // segments and send the request to another route than the one asked for.
  ZV_SET(CURLOPT_PATH_AS_IS, 1L);
  // Bigger pieces than libcurl's 16 KiB (receiving) and 64 KiB (sending):
  // large logs and archives then cost a fraction of the system calls.
  ZV_SET(CURLOPT_BUFFERSIZE, 512L * 1024);
  if (x.hasBody) {
    ZV_SET(CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
  }
  long connectMs = opts_.connectTimeoutMs;
  if (connectMs > 0 && isHttps(x.url)) {
    connectMs += opts_.tlsHandshakeTimeoutMs;
  }
  if (connectMs > 0) {
    ZV_SET(CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  }
  if (opts_.keepAliveSec > 0) {
    ZV_SET(CURLOPT_TCP_KEEPALIVE, 1L);
    ZV_SET(CURLOPT_TCP_KEEPIDLE, opts_.keepAliveSec);
    ZV_SET(CURLOPT_TCP_KEEPINTVL, opts_.keepAliveSec);
  }
  if (!opts_.unixSocket.empty()) {
    ZV_SET(CURLOPT_UNIX_SOCKET_PATH, opts_.unixSocket.c_str());
  }
  if (!opts_.verifyServer) {
    ZV_SET(CURLOPT_SSL_VERIFYPEER, 0L);
    ZV_SET(CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!x.caFile.empty()) {
    ZV_SET(CURLOPT_CAINFO, x.caFile.c_str());
  }
  if (!opts_.certFile.empty()) {
    ZV_SET(CURLOPT_SSLCERT, opts_.certFile.c_str());
  }
  if (!opts_.keyFile.empty()) {
    ZV_SET(CURLOPT_SSLKEY, opts_.keyFile.c_str());
  }

  const std::string& m = req.method;
  bool sendsLength = x.hasBody || m == "POST" || m == "PUT" || m == "PATCH";
  if (x.hasBody) {
    ZV_SET(CURLOPT_POST, 1L);
    ZV_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.declared));
  } else if (sendsLength) {
    // No body, but these methods still announce "Content-Length: 0".
    ZV_SET(CURLOPT_POST, 1L);
    ZV_SET(CURLOPT_POSTFIELDS, "");
    ZV_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (m == "HEAD") {
    ZV_SET(CURLOPT_NOBODY, 1L);
  } else {
    ZV_SET(CURLOPT_HTTPGET, 1L);
  }
  if (m != "GET" && m != "HEAD" && m != "POST") {
    ZV_SET(CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* list = nullptr;
  bool listOk = true;
  auto append = [&](const std::string& line) {
    curl_slist* next = api.slistAppend(list, line.c_str());
    if (next == nullptr) {
      listOk = false;
    } else {
      list = next;
    }
  };
  for (const auto& [name, value] : req.header.fields()) {
    // The transport alone decides how the body is framed.
    if (util::equalFold(name, "Content-Length") || util::equalFold(name, "Transfer-Encoding")) {
      continue;
    }
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (sendsLength && !req.header.has("Content-Type")) {
    append("Content-Type:");  // libcurl would add a form type of its own
  }
  append("Expect:");
  t.ownHeaders(list);
  if (!listOk) {
    return util::Error::plain("libcurl: out of memory");
  }
  ZV_SET(CURLOPT_HTTPHEADER, list);
  if (!req.header.has("User-Agent")) {
    ZV_SET(CURLOPT_USERAGENT, opts_.userAgent.c_str());
  }
#undef ZV_SET
  if (rc != CURLE_OK) {
    return util::Error::plain(std::string("libcurl: ") + failedOpt + ": " + api.easyStrerror(rc));
  }
  return {};
}

util::Error CurlTransport::prepare(Exchange& x) const {
  x.proxy = {};
  if (opts_.useProxy) {
    util::Result<ProxyChoice> proxy = proxyFor(x.url);
    if (!proxy.ok()) {
      return proxy.error();
    }
    x.proxy = std::move(proxy.value());
  }
  // A CA the caller chose (the Docker daemon's own) wins over the
  // environment's bundle, which is checked before the body is taken over.
  CaBundle bundle = caBundleFromEnv();
  bool httpsProxy = isHttps(x.proxy.url);
  if ((isHttps(x.url) && opts_.caFile.empty()) || httpsProxy) {
    if (util::Error err = checkReadable(bundle)) {
      return err;
    }
  }
  x.caFile = opts_.caFile.empty() ? bundle.path : opts_.caFile;
  x.proxyCaFile = httpsProxy ? bundle.path : std::string();
  return {};
}

util::Result<std::unique_ptr<Response>> CurlTransport::roundTrip(Request& req) {
  util::Result<const curl::Api*> api = curl::api();
  if (!api.ok()) {
    return api.error();
  }
  if (util::Error err = checkRequest(req)) {
    return err;
  }
  Exchange x;
  x.url = req.url;
  if (util::Error err = prepare(x)) {
    return err;
  }
  util::Result<const TraceOutput*> traceTo = traceOutput();
  if (!traceTo.ok()) {
    return traceTo.error();
  }
  std::unique_ptr<Body> body = std::move(req.body);
  x.declared = req.contentLength < 0 ? -1 : req.contentLength;
  if (body && x.declared == 0) {
    // A body without a declared length: look at one byte to tell an empty
    // body from one of unknown length, which then goes out chunked.
    char first = 0;
    util::Result<size_t> n = body->read(&first, 1);
    if (!n.ok()) {
      body->close();
      return n.error();
    }
    if (n.value() == 0) {
      body->close();
      body.reset();
    } else {
      if (!body->rewind()) {
        std::vector<std::unique_ptr<Body>> parts;
        parts.push_back(stringBody(std::string(1, first)));
        parts.push_back(std::move(body));
        body = concatBody(std::move(parts));
      }
      x.declared = -1;
    }
  } else if (!body && x.declared > 0) {
    return util::Error::plain("http: Request.ContentLength=" + std::to_string(x.declared) +
                              " with nil Body");
  }
  x.hasBody = body != nullptr;
  // libcurl follows the redirects of GET and HEAD; those of every other
  // method come back here (see checkRedirect).
  const bool readOnly = req.method == "GET" || req.method == "HEAD";
  x.follow = opts_.followRedirects && readOnly;

  for (int redirects = 0;; ++redirects) {
    // Made before the transfer, so that it is destroyed after it on every path.
    std::unique_ptr<curl::ExchangeTrace> trace;
    if (traceTo.value() != nullptr) {
      trace = std::make_unique<curl::ExchangeTrace>(*traceTo.value());
    }
    auto t = std::make_unique<curl::Transfer>(*api.value(), std::move(body), x.declared);
    if (util::Error err = t->init()) {
      return err;
    }
    if (trace) {
      if (util::Error err = trace->attach(*api.value(), t->easy())) {
        return err;
      }
    }
    if (util::Error err = configure(*api.value(), *t, req, x)) {
      return err;
    }
    t->setStallLimit(std::chrono::milliseconds(req.noStallLimit ? 0 : opts_.stallTimeoutMs));
    if (util::Error err =
            t->start(std::chrono::milliseconds(opts_.responseHeaderTimeoutMs), req.context)) {
      return opts_.unixSocket.empty() ? err : socketFailure(*api.value(), *t, std::move(err));
    }
    std::string location;
    if (opts_.followRedirects && !readOnly && isRedirect(t->status())) {
      location = t->redirectUrl();
    }
    if (location.empty()) {
      t->releaseSentBody();
      auto resp = std::make_unique<Response>();
      resp->status = t->status();
      resp->statusText = std::to_string(resp->status) + " " + reasonPhrase(resp->status);
      resp->header = t->header();
      resp->contentLength = replyLength(req.method, resp->status, resp->header);
      resp->body = std::make_unique<CurlBody>(std::move(trace), std::move(t));
      return resp;
    }
    int status = t->status();
    body = t->takeBody();
    t->close();
    bool canResend = !body || body->rewind();
    util::Error err = checkRedirect(req.method, status, x.url, location, canResend);
    if (!err && redirects >= kMaxRedirects) {
      err = util::Error::plain("Number of redirects hit maximum amount: Maximum (" +
                               std::to_string(kMaxRedirects) + ") redirects followed");
    }
    if (!err) {
      x.url = std::move(location);
      err = prepare(x);
    }
    if (err) {
      if (body) {
        body->close();
      }
      return err;
    }
  }
}

}  // namespace

long stallLimitMs() {
  constexpr long kDefaultSec = 120;
  constexpr int64_t kMaxSec = 100LL * 365 * 24 * 3600;
  const char* v = std::getenv("ZVELK_STALL_TIMEOUT");
  if (v == nullptr) {
    return kDefaultSec * 1000;
  }
  util::Result<int64_t> sec = util::parseInt(v, 1, kMaxSec);
  return (sec.ok() ? static_cast<long>(sec.value()) : kDefaultSec) * 1000;
}

TransportPtr newCurlTransport(CurlOptions opts) {
  return std::make_shared<CurlTransport>(std::move(opts));
}

TransportPtr defaultTransport() {
  static const TransportPtr shared = newCurlTransport(CurlOptions{});
  return shared;
}

}  // namespace http
