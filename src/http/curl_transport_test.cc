#include "http/curl_transport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "http/body.h"

namespace http {
namespace {

struct SeenRequest {
  std::string method;
  std::string target;
  Headers header;
  std::string body;
};

// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 (or a Unix
// socket) whose handler writes the raw reply itself.
class TestServer {
 public:
  using Handler = std::function<void(int fd, const SeenRequest&)>;

  explicit TestServer(Handler h, const std::string& unixPath = "") : handler_(std::move(h)) {
    if (unixPath.empty()) {
      listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = 0;
      EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      socklen_t len = sizeof addr;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    } else {
      listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", unixPath.c_str());
      EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    EXPECT_EQ(::listen(listen_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      SeenRequest req;
      if (readRequest(fd, req)) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          seen_.push_back(req);
        }
        handler_(fd, req);
      }
      ::close(fd);
    }
  }

  // Reads up to and including `delim`, or to the end of the connection.
  static bool readUntil(int fd, std::string& buf, const std::string& delim) {
    while (buf.find(delim) == std::string::npos) {
      char c[4096];
      ssize_t n = ::recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      buf.append(c, static_cast<size_t>(n));
    }
    return true;
  }
  static bool readBytes(int fd, std::string& buf, size_t want) {
    while (buf.size() < want) {
      char c[4096];
      ssize_t n = ::recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      buf.append(c, static_cast<size_t>(n));
    }
    return true;
  }

  static bool readRequest(int fd, SeenRequest& req) {
    std::string buf;
    if (!readUntil(fd, buf, "\r\n\r\n")) return false;
    size_t end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, end);
    std::string rest = buf.substr(end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    req.method = first.substr(0, first.find(' '));
    req.target = first.substr(first.find(' ') + 1);
    req.target = req.target.substr(0, req.target.find(' '));
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.header.add(line.substr(0, colon), value);
      pos = next + 2;
    }
    if (req.header.has("Content-Length")) {
      size_t want = std::stoul(req.header.get("Content-Length"));
      readBytes(fd, rest, want);  // a short body is what some tests send
      req.body = rest.substr(0, want);
    } else if (req.header.get("Transfer-Encoding") == "chunked") {
      for (;;) {
        if (!readUntil(fd, rest, "\r\n")) return true;
        size_t eol = rest.find("\r\n");
        size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
        rest.erase(0, eol + 2);
        if (!readBytes(fd, rest, size + 2)) return true;
        req.body += rest.substr(0, size);
        rest.erase(0, size + 2);
        if (size == 0) break;
      }
    }
    return true;
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

void sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

util::Result<std::unique_ptr<Response>> send(Request& req, CurlOptions opts = {}) {
  return newCurlTransport(std::move(opts))->roundTrip(req);
}

TEST(CurlTransportTest, LargeReplyStreamsWithRepeatedHeaders) {
  const std::string big = pattern(5 * 1024 * 1024 + 13);
  TestServer server([&](int fd, const SeenRequest&) {
    sendAll(fd,
            "HTTP/1.1 200 OK\r\nX-Log: one\r\nContent-Type: text/plain\r\nx-log: two\r\n"
            "Content-Length: " +
                std::to_string(big.size()) + "\r\n\r\n");
    sendAll(fd, big);
  });
  Request req;
  req.url = server.url("/big?x=1");
  auto resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  Response& r = *resp.value();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.statusText, "200 OK");
  EXPECT_EQ(r.contentLength, static_cast<int64_t>(big.size()));
  EXPECT_EQ(r.header.values("X-Log"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(r.header.fields().front().first, "X-Log");
  // Nothing was read yet, and the server is far ahead: the transfer pauses.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto all = readAll(*r.body);
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_TRUE(all.value() == big) << "got " << all.value().size() << " bytes";
  r.body->close();
  char c;
  EXPECT_EQ(r.body->read(&c, 1).error().text(), "read on closed response body");

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/big?x=1");
  EXPECT_EQ(seen[0].header.get("User-Agent"), "zvelkctl/4.2");
  EXPECT_FALSE(seen[0].header.has("Expect"));
  EXPECT_FALSE(seen[0].header.has("Content-Type"));
}

TEST(CurlTransportTest, ReplyLengths) {
  struct Case {
    const char* name;
    std::string method;
    std::string reply;
    int status;
    int64_t length;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"chunked", "GET",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       201, -1, "abcde"},
      {"until close", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest", 200, -1, "rest"},
      {"no content", "GET", "HTTP/1.1 204 No Content\r\n\r\n", 204, 0, ""},
      {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", 200, 42, ""},
      {"unknown code", "GET", "HTTP/1.1 599 Whatever\r\nContent-Length: 1\r\n\r\nx", 599, 1, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](int fd, const SeenRequest&) { sendAll(fd, c.reply); });
    Request req;
    req.method = c.method;
    req.url = server.url("/");
    auto resp = send(req);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(resp.value()->status, c.status);
    EXPECT_EQ(resp.value()->contentLength, c.length);
    auto all = readAll(*resp.value()->body);
    ASSERT_TRUE(all.ok()) << all.error().text();
    EXPECT_EQ(all.value(), c.body);
    if (c.status == 599) {
      EXPECT_EQ(resp.value()->statusText, "599 ");
    }
    EXPECT_EQ(server.seen().at(0).method, c.method);
  }
}

TEST(CurlTransportTest, ConnectionClosedMidReplyIsAReadError) {
  TestServer server([&](int fd, const SeenRequest&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(1000));
  });
  Request req;
  req.url = server.url("/cut");
  auto resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  auto all = readAll(*resp.value()->body);
  ASSERT_FALSE(all.ok());
  EXPECT_NE(all.error().text().find("Transferred a partial file"), std::string::npos)
      << all.error().text();
  EXPECT_EQ(all.value().size(), 1000u);
  // Reading on after the failure repeats it instead of hanging.
  char c;
  EXPECT_FALSE(resp.value()->body->read(&c, 1).ok());
}

// Collects what forEachPiece hands over.
util::Error collect(Body& body, std::string& into) {
  return body.forEachPiece([&](std::string_view piece) {
    into.append(piece);
    return util::Error();
  });
}

TEST(CurlTransportTest, PiecesGoToTheConsumerInOrder) {
  const std::string big = pattern(5 * 1024 * 1024 + 13);
  TestServer server([&](int fd, const SeenRequest& r) {
    if (r.target == "/cut") {
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(1000));
      return;
    }
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
    sendAll(fd, big);
  });

  // Some read first, some held back while the reader was away: all of it
  // still arrives, in order, and once.
  Request req;
  req.url = server.url("/big");
  auto resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  Body& body = *resp.value()->body;
  char head[10];
  auto n = body.read(head, sizeof head);
  ASSERT_TRUE(n.ok()) << n.error().text();
  std::string got(head, n.value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  util::Error err = collect(body, got);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(got == big) << "got " << got.size() << " bytes";
  EXPECT_EQ(body.read(head, sizeof head).value(), 0u);
  body.close();

  // The consumer's error ends the exchange as it is, not as a refused write.
  req.url = server.url("/big");
  resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  int calls = 0;
  err = resp.value()->body->forEachPiece([&](std::string_view) {
    ++calls;
    return util::Error::plain("write out: No space left on device");
  });
  EXPECT_EQ(err.text(), "write out: No space left on device");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(resp.value()->body->read(head, sizeof head).error().text(),
            "read on closed response body");
  resp.value()->body->close();

  // A reply cut short: what came is handed over, then the read error.
  req.url = server.url("/cut");
  resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  got.clear();
  err = collect(*resp.value()->body, got);
  EXPECT_NE(err.text().find("Transferred a partial file"), std::string::npos) << err.text();
  EXPECT_EQ(got, pattern(1000));
}

class RequestBodyTest : public ::testing::Test {
 protected:
  TestServer server_{[](int fd, const SeenRequest& r) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" +
                    r.body);
  }};

  SeenRequest roundTrip(Request& req, const std::string& wantEcho) {
    auto resp = send(req);
    EXPECT_TRUE(resp.ok()) << resp.error().text();
    if (!resp.ok()) return {};
    auto all = readAll(*resp.value()->body);
    EXPECT_EQ(all.value(), wantEcho);
    auto seen = server_.seen();
    return seen.empty() ? SeenRequest{} : seen.back();
  }
};

TEST_F(RequestBodyTest, DeclaredLengthStreamsPartsInOrder) {
  std::vector<std::unique_ptr<Body>> parts;
  parts.push_back(stringBody("--prefix\r\n"));
  parts.push_back(stringBody(pattern(300000)));
  parts.push_back(stringBody("\r\n--end--\r\n"));
  const std::string want = "--prefix\r\n" + pattern(300000) + "\r\n--end--\r\n";
  Request req;
  req.method = "POST";
  req.url = server_.url("/up");
  req.header.set("Content-Type", "multipart/form-data; boundary=b");
  req.body = concatBody(std::move(parts));
  req.contentLength = static_cast<int64_t>(want.size());
  SeenRequest seen = roundTrip(req, want);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header.get("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(seen.header.get("Content-Type"), "multipart/form-data; boundary=b");
  EXPECT_FALSE(seen.header.has("Expect"));
  EXPECT_FALSE(seen.header.has("Transfer-Encoding"));
  EXPECT_EQ(seen.body, want);
}

TEST_F(RequestBodyTest, UnknownLengthGoesChunked) {
  for (int64_t declared : {int64_t{-1}, int64_t{0}}) {
    SCOPED_TRACE(declared);
    Request req;
    req.method = "PUT";
    req.url = server_.url("/chunked");
    req.body = stringBody("streamed");
    req.contentLength = declared;
    SeenRequest seen = roundTrip(req, "streamed");
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.header.get("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(seen.header.has("Content-Type"));
  }
}

TEST_F(RequestBodyTest, MethodsWithoutBody) {
  struct Case {
    std::string method;
    const char* contentLength;  // nullptr: header absent
  };
  const std::vector<Case> cases = {
      {"DELETE", nullptr}, {"GET", nullptr}, {"POST", "0"}, {"PATCH", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Request req;
    req.method = c.method;
    req.url = server_.url("/x");
    req.header.set("Content-Type", "application/x-www-form-urlencoded");
    req.header.set("User-Agent", "mine");
    req.header.set("X-Empty", "");
    SeenRequest seen = roundTrip(req, "");
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.header.has("Content-Length"), c.contentLength != nullptr);
    if (c.contentLength != nullptr) {
      EXPECT_EQ(seen.header.get("Content-Length"), c.contentLength);
    }
    EXPECT_EQ(seen.header.get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header.values("User-Agent"), std::vector<std::string>{"mine"});
    EXPECT_TRUE(seen.header.has("X-Empty"));
  }
}

TEST_F(RequestBodyTest, BodyNotMatchingItsDeclaredLengthFails) {
  struct Case {
    std::string body;
    int64_t declared;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"12345", 10, "http: ContentLength=10 with Body length 5"},
      {"12345678901", 10, "http: ContentLength=10 with Body length 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Request req;
    req.method = "POST";
    req.url = server_.url("/len");
    req.body = stringBody(c.body);
    req.contentLength = c.declared;
    auto resp = send(req);
    std::string text =
        resp.ok() ? readAll(*resp.value()->body).error().text() : resp.error().text();
    EXPECT_EQ(text, c.error);
  }
}

TEST(CurlTransportTest, RedirectIsFollowedAndOnlyTheFinalReplyShows) {
  TestServer server([](int fd, const SeenRequest& r) {
    if (r.target == "/old") {
      sendAll(fd,
              "HTTP/1.1 302 Found\r\nLocation: /new\r\nX-Log: hop\r\nContent-Length: 5\r\n\r\n"
              "moved");
    } else {
      sendAll(fd, "HTTP/1.1 200 OK\r\nX-Log: final\r\nContent-Length: 3\r\n\r\nnew");
    }
  });
  Request req;
  req.url = server.url("/old");
  auto resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(resp.value()->status, 200);
  EXPECT_EQ(resp.value()->header.values("X-Log"), std::vector<std::string>{"final"});
  EXPECT_FALSE(resp.value()->header.has("Location"));
  EXPECT_EQ(readAll(*resp.value()->body).value(), "new");
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/new");
}

TEST(CurlTransportTest, RedirectToAnotherSchemeIsRefused) {
  TestServer server([](int fd, const SeenRequest&) {
    sendAll(fd, "HTTP/1.1 301 Moved\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
  });
  Request req;
  req.url = server.url("/");
  auto resp = send(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().text().find("not supported"), std::string::npos) << resp.error().text();
}

TEST(CurlTransportTest, RefusedPortGivesAReadableError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listened on: connecting is refused

  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  req.header.set("Authorization", "Bearer secret-token");
  auto resp = send(req);
  ASSERT_FALSE(resp.ok());
  const std::string text = resp.error().text();
  EXPECT_EQ(text.rfind("Couldn't connect to server: ", 0), 0u) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
}

TEST(CurlTransportTest, MalformedRequestsFailWithoutQuotingValues) {
  struct Case {
    std::string method;
    std::string name;
    std::string value;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"GET", "Authorization", "Bearer s3cret\r\nX-Injected: 1",
       "net/http: invalid header field value for \"Authorization\""},
      {"GET", "Bad Name", "v", "net/http: invalid header field name \"Bad Name\""},
      {"GE T", "X", "v", "net/http: invalid method \"GE T\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Request req;
    req.method = c.method;
    req.url = "http://127.0.0.1:9/";
    req.header.set(c.name, c.value);
    auto resp = send(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(), c.error);
  }
}

TEST(CurlTransportTest, ResponseHeaderTimeout) {
  TestServer server([](int fd, const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  Request req;
  req.url = server.url("/slow");
  CurlOptions opts;
  opts.responseHeaderTimeoutMs = 100;
  auto resp = send(req, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(), "timeout awaiting response headers");
}

TEST(CurlTransportTest, ContextEndsTheExchange) {
  std::atomic<bool> release{false};
  TestServer server([&](int fd, const SeenRequest& r) {
    if (r.target != "/body") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return;
    }
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    // Silent until released or the client hangs up (at most 5 s).
    pollfd p{fd, POLLIN, 0};
    char c;
    for (int i = 0; i < 500 && !release; ++i) {
      if (::poll(&p, 1, 10) > 0 && ::recv(fd, &c, 1, 0) <= 0) {
        return;
      }
    }
  });
  auto sw = std::make_shared<util::CancelSwitch>();

  // A deadline while waiting for the reply.
  Request slow;
  slow.url = server.url("/headers");
  slow.context = util::Context(sw).withTimeout(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  auto resp = send(slow);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

  // A cancel from another thread while the body is being read.
  Request req;
  req.url = server.url("/body");
  req.context = util::Context(sw);
  resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  char buf[16];
  auto n = resp.value()->body->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "first");
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sw->cancel();
  });
  n = resp.value()->body->read(buf, sizeof buf);
  canceller.join();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "context canceled");

  // The same while the pieces go to a consumer.
  auto sw2 = std::make_shared<util::CancelSwitch>();
  req.context = util::Context(sw2);
  resp = send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  std::thread canceller2([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sw2->cancel();
  });
  std::string got;
  util::Error err = collect(*resp.value()->body, got);
  canceller2.join();
  EXPECT_EQ(err.text(), "context canceled");
  EXPECT_EQ(got, "first");

  // Once cancelled, nothing is sent.
  Request late;
  late.url = server.url("/late");
  late.context = util::Context(sw);
  resp = send(late);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(), "context canceled");
  release = true;
  for (const auto& seen : server.seen()) {
    EXPECT_NE(seen.target, "/late");
  }
}

TEST(CurlTransportTest, DotSegmentsAreSentAsBuilt) {
  TestServer server(
      [](int fd, const SeenRequest&) { sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n"); });
  for (const char* path : {"/v1/velk/velks/..", "/v1/velk/velks/.", "/a/./b/../c"}) {
    SCOPED_TRACE(path);
    Request req;
    req.method = "DELETE";
    req.url = server.url(path);
    ASSERT_TRUE(send(req).ok());
  }
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].target, "/v1/velk/velks/..");
  EXPECT_EQ(seen[1].target, "/v1/velk/velks/.");
  EXPECT_EQ(seen[2].target, "/a/./b/../c");
}

// A server that accepts and then goes quiet: before the headers, mid-body,
// or while a request body is still owed to it.
TEST(CurlTransportTest, StalledExchangesFail) {
  TestServer server([&](int fd, const SeenRequest& r) {
    if (r.target == "/body") {
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    }
    // Silent until the client gives up and hangs up (at most 5 s).
    pollfd p{fd, POLLIN, 0};
    char c;
    while (::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) > 0) {
    }
  });
  CurlOptions opts;
  opts.stallTimeoutMs = 300;
  auto host = "127.0.0.1:" + server.url("").substr(std::string("http://127.0.0.1:").size());
  const std::string want =
      "connection to " + host + " stalled: no data sent or received for 300 ms";

  Request silent;
  silent.url = server.url("/silent");
  auto resp = send(silent, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(), want);

  Request cut;
  cut.url = server.url("/body");
  resp = send(cut, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  auto body = readAll(*resp.value()->body);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().text(), want);
  resp.value()->body->close();  // the server takes one connection at a time

  resp = send(cut, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  std::string got;
  EXPECT_EQ(collect(*resp.value()->body, got).text(), want);
  EXPECT_EQ(got, "abc");
}

TEST(CurlTransportTest, SlowButMovingExchangesAndExemptRequestsDoNotStall) {
  TestServer server([&](int fd, const SeenRequest& r) {
    if (r.target == "/late") {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return;
    }
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sendAll(fd, "x");
    }
  });
  CurlOptions opts;
  opts.stallTimeoutMs = 400;

  Request trickle;
  trickle.url = server.url("/trickle");
  auto resp = send(trickle, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  // A reader that pauses longer than the limit is not a stalled peer.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto body = readAll(*resp.value()->body);
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(body.value(), "xxxxxx");

  Request exempt;
  exempt.url = server.url("/late");
  exempt.noStallLimit = true;
  resp = send(exempt, opts);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  EXPECT_EQ(readAll(*resp.value()->body).value(), "ok");
}

TEST(CurlTransportTest, StallLimitFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    long want;
  };
  for (const Case& c : {Case{nullptr, 120000}, Case{"5", 5000}, Case{"0", 120000},
                        Case{"-3", 120000}, Case{"1.5", 120000}, Case{"x", 120000},
                        Case{"", 120000}, Case{"99999999999999999999", 120000}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("ZVELK_STALL_TIMEOUT", c.value, 1);
    } else {
      ::unsetenv("ZVELK_STALL_TIMEOUT");
    }
    EXPECT_EQ(stallLimitMs(), c.want);
  }
  ::unsetenv("ZVELK_STALL_TIMEOUT");
}

TEST(CurlTransportTest, UnixSocket) {
  char dir[] = "/tmp/rpc_curl_testXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/sock";
  {
    TestServer server(
        [](int fd, const SeenRequest& r) {
          sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.target.size()) +
                          "\r\n\r\n" + r.target);
        },
        path);
    Request req;
    req.url = "http://docker/v1.20/images/json";
    CurlOptions opts;
    opts.unixSocket = path;
    auto resp = send(req, opts);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(readAll(*resp.value()->body).value(), "/v1.20/images/json");
    EXPECT_EQ(server.seen().at(0).header.get("Host"), "docker");
  }
  ::unlink(path.c_str());
  ::rmdir(dir);
}

// Sets the proxy variables for one test and clears them afterwards.
class ProxyEnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                          "no_proxy", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(v);
    }
  }
};

TEST_F(ProxyEnvTest, TheChosenProxyAndNoOtherIsUsed) {
  TestServer proxy([](int fd, const SeenRequest&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const std::string proxyUrl = proxy.url("");
  const std::string hostPort = proxyUrl.substr(7);
  // Only the upper-case variable: libcurl alone would go direct.
  ::setenv("HTTP_PROXY", ("http://u%3Ax:p%40ss@" + hostPort).c_str(), 1);
  // Never read: every request would fail through it.
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("all_proxy", "http://127.0.0.1:1", 1);
  struct Case {
    std::string url;
    std::string target;  // what the proxy sees; "" when the request goes direct
  } cases[] = {
      {"http://svc.invalid:81/x?y=1", "http://svc.invalid:81/x?y=1"},
      {"http://svc.invalid/x", "http://svc.invalid/x"},
      {proxy.url("/direct"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    size_t before = proxy.seen().size();
    Request req;
    req.url = c.url;
    auto resp = send(req);
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    EXPECT_EQ(readAll(*resp.value()->body).value(), "ok");
    SeenRequest seen = proxy.seen().at(before);
    if (c.target.empty()) {
      EXPECT_EQ(seen.target, "/direct");
      EXPECT_FALSE(seen.header.has("Proxy-Authorization"));
    } else {
      EXPECT_EQ(seen.target, c.target);
      EXPECT_EQ(seen.header.get("Proxy-Authorization"), "Basic dTp4OnBAc3M=");  // u:x:p@ss
    }
  }
  ::setenv("HTTP_PROXY", "gopher://u:secret@proxy", 1);
  Request req;
  req.url = "http://svc.invalid/x";
  auto resp = send(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(),
            "HTTP_PROXY: unsupported scheme \"gopher\" (use http, https or socks5) in proxy URL "
            "\"gopher://u:***@proxy\"");
}

TEST_F(ProxyEnvTest, NoProxyForAnyoneWhoOptsOut) {
  TestServer server([](int fd, const SeenRequest&) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Request req;
  req.url = "http://svc.invalid/x";
  CurlOptions opts;
  opts.useProxy = false;
  auto resp = send(req, opts);
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().text().find("Could not resolve host: svc.invalid"), std::string::npos)
      << resp.error().text();
}

// A body that can only be read once.
class StreamBody : public Body {
 public:
  explicit StreamBody(std::string data) : inner_(stringBody(std::move(data))) {}
  util::Result<size_t> read(char* buf, size_t n) override { return inner_->read(buf, n); }

 private:
  std::unique_ptr<Body> inner_;
};

// A server that redirects every request for /from with `status` to
// `location` and echoes every other one ("METHOD target body").
TestServer redirectingServer(int status, std::string location) {
  return TestServer([status, location](int fd, const SeenRequest& r) {
    if (r.target == "/from" || r.target == "/loop") {
      sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                      "\r\nContent-Length: 5\r\n\r\nmoved");
      return;
    }
    std::string echo = r.method + " " + r.target + " " + r.body;
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(echo.size()) + "\r\n\r\n" +
                    echo);
  });
}

TEST(CurlTransportTest, PostIsSentAgainBy307And308OnlyWithTheSameBody) {
  char path[] = "/tmp/rpc_curl_bodyXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = pattern(200000);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    TestServer server = redirectingServer(status, "/to");
    for (bool fromFile : {true, false}) {
      ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
      std::vector<std::unique_ptr<Body>> parts;
      parts.push_back(stringBody("head:"));
      parts.push_back(fromFile ? fdBody(fd, false, "file") : stringBody(content));
      Request req;
      req.method = "POST";
      req.url = server.url("/from");
      req.header.set("Authorization", "signed");
      req.body = concatBody(std::move(parts));
      req.contentLength = static_cast<int64_t>(5 + content.size());
      auto resp = send(req);
      ASSERT_TRUE(resp.ok()) << resp.error().text();
      EXPECT_EQ(resp.value()->status, 200);
      EXPECT_EQ(readAll(*resp.value()->body).value(), "POST /to head:" + content);
      auto seen = server.seen();
      ASSERT_GE(seen.size(), 2u);
      SeenRequest again = seen.back();
      EXPECT_EQ(again.header.get("Authorization"), "signed");
      EXPECT_EQ(again.body, seen[seen.size() - 2].body);
    }
  }
  ::close(fd);
  ::unlink(path);
}

TEST(CurlTransportTest, PostRedirectsThatAreNotFollowed) {
  struct Case {
    int status;
    std::string location;  // "{}" stands for the server's own origin
    bool stream;
    std::string want;
  } cases[] = {
      {301, "/to", false,
       "301 Moved Permanently: the POST was redirected to \"{}/to\"; it is not "
       "sent again as another method"},
      {302, "https://u:pw@127.0.0.1/to", false,
       "302 Found: the POST was redirected to \"https://u:***@127.0.0.1/to\"; it is not sent "
       "again as another method"},
      {303, "/to", false,
       "303 See Other: the POST was redirected to \"{}/to\"; it is not sent "
       "again as another method"},
      {307, "http://localhost:1/to", false,
       "307 Temporary Redirect: the POST was redirected to \"http://localhost:1/to\"; it is only "
       "sent again to the same host and port"},
      {307, "/to", true,
       "307 Temporary Redirect: the POST was redirected to \"{}/to\"; its body "
       "cannot be sent again"},
      {308, "/loop", false,
       "Number of redirects hit maximum amount: Maximum (10) redirects "
       "followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TestServer server = redirectingServer(c.status, c.location);
    const std::string origin = server.url("");
    Request req;
    req.method = "POST";
    req.url = server.url(c.location == "/loop" ? "/loop" : "/from");
    req.body = c.stream ? std::unique_ptr<Body>(std::make_unique<StreamBody>("form=1"))
                        : stringBody("form=1");
    req.contentLength = 6;
    auto resp = send(req);
    ASSERT_FALSE(resp.ok());
    std::string want = c.want;
    if (size_t at = want.find("{}"); at != std::string::npos) {
      want.replace(at, 2, origin);
    }
    EXPECT_EQ(resp.error().text(), want);
    size_t sent = server.seen().size();
    EXPECT_EQ(sent, c.location == "/loop" ? 11u : 1u);
  }
}

TEST(CurlTransportTest, UnixSocketThatCannotBeReachedGivesTheSystemsReason) {
  char dir[] = "/tmp/rpc_curl_testXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // A socket file nobody listens on, and no file at all.
  const std::string stale = std::string(dir) + "/stale";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  const std::pair<std::string, std::string> cases[] = {
      {std::string(dir) + "/missing", "no such file or directory"},
      {stale, "connection refused"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    Request req;
    req.url = "http://docker/_ping";
    CurlOptions opts;
    opts.unixSocket = path;
    auto resp = send(req, opts);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(), reason);
  }
  ::unlink(stale.c_str());
  ::rmdir(dir);
}

TEST(CurlTransportTest, DefaultTransportIsShared) {
  EXPECT_NE(defaultTransport(), nullptr);
  EXPECT_EQ(defaultTransport(), defaultTransport());
}

}  // namespace
}  // namespace http
