/*
 * Runs rpc::Client against a scripted transport and checks what went out and what came back. A
 * test pushes its replies first, makes the calls, then reads the recorded requests and the log
 * lines the logger received. The fixture and the client hold the same transport, which is how the
 * test sees the client's traffic. The cases cover standard headers, form placement, JSON and
 * streamed bodies, decoding, and failures both before and during sending; the last test uses the
 * HTTP client directly.
 */
#include "rpc/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/body.h"
#include "http/fake_transport.h"
#include "rpc/decode_into.h"

namespace rpc {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

// Answers with a fixed request id and keeps one entry per xput call, so a test can tell one
// hand-back of three lines from three hand-backs of one line.
class RecordingLogger : public Logger {
 public:
  std::string reqId() const override { return "REQ-1"; }
  void xput(const std::vector<std::string>& logs) override { calls.push_back(logs); }
  std::vector<std::vector<std::string>> calls;
};

class ClientTest : public ::testing::Test {
 protected:
  // Must stay declared before client_, which is built from it; members are initialised in
  // declaration order.
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  Client client_{http::Client(transport_)};
  RecordingLogger logger_;

  // X-Log comes three times, split by another header and once in lower case, so a passing test
  // needs a lookup that ignores case and keeps the order a, b, c.
  FakeReply replyWithLogs(int status) {
    FakeReply r;
    r.status = status;
    r.header = {{"X-Log", "a"}, {"Content-Type", "text/plain"}, {"X-Log", "b"}, {"x-log", "c"}};
    return r;
  }
};

TEST_F(ClientTest, StandardHeadersAndLogHandBack) {
  transport_->push(replyWithLogs(200));
  http::Request req;
  req.url = "http://h/x";
  // An id already on the request is replaced, not joined by a second one: values() below must give
  // just REQ-1.
  req.header.set("X-Reqid", "stale");
  auto resp = client_.do_(&logger_, req);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  const auto& sent = transport_->requests.at(0);
  EXPECT_EQ(sent.header.values("X-Reqid"), std::vector<std::string>{"REQ-1"});
  EXPECT_EQ(sent.header.get("User-Agent"), "zvelk-rpc/2.0");
  ASSERT_EQ(logger_.calls.size(), 1u);
  EXPECT_EQ(logger_.calls[0], (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ClientTest, LogsAreHandedBackForFailuresToo) {
  transport_->push(replyWithLogs(500));
  util::Error err = client_.call(&logger_, nullptr, "GET", "http://h/x");
  // The reply is text/plain, so its body is not searched for a message and the text falls back to
  // the reason phrase of status 500.
  EXPECT_EQ(err.text(), "Internal Server Error");
  ASSERT_EQ(logger_.calls.size(), 1u);
  EXPECT_EQ(logger_.calls[0].size(), 3u);
}

TEST_F(ClientTest, NoLoggerNoRequestId) {
  transport_->push(replyWithLogs(200));
  // util::Error is true when it holds an error, so EXPECT_FALSE on a call means that it succeeded.
  EXPECT_FALSE(client_.call(nullptr, nullptr, "GET", "http://h/x"));
  EXPECT_FALSE(transport_->requests.at(0).header.has("X-Reqid"));
}

TEST_F(ClientTest, NoXputWithoutLogs) {
  transport_->push(FakeReply{});
  EXPECT_FALSE(client_.call(&logger_, nullptr, "GET", "http://h/x"));
  EXPECT_TRUE(logger_.calls.empty());
}

TEST_F(ClientTest, CallerUserAgentIsKeptUnlessEmpty) {
  // An empty User-Agent counts as none: "mine/1" goes out unchanged, while "" is replaced by
  // kUserAgent. Comparing values() also shows that no second field is added.
  for (const char* given : {"mine/1", ""}) {
    SCOPED_TRACE(given);
    transport_->push(FakeReply{});
    http::Request req;
    req.url = "http://h/x";
    req.header.set("User-Agent", given);
    ASSERT_TRUE(client_.do_(nullptr, req).ok());
    EXPECT_EQ(transport_->requests.back().header.values("User-Agent"),
              std::vector<std::string>{*given ? given : kUserAgent});
  }
}

TEST_F(ClientTest, TransportFailureIsReturnedAndLoggerLearnsNothing) {
  FakeReply broken;
  broken.sendError = util::Error::plain("connection refused");
  transport_->push(broken);
  util::Error err = client_.callWithForm(&logger_, nullptr, "POST", "http://h/velks", {});
  // The transport's error is wrapped with the method and the quoted URL, and cause() still gives
  // the bare one, so callers can look at either.
  EXPECT_EQ(err.text(), "Post \"http://h/velks\": connection refused");
  ASSERT_NE(err.as<http::RequestError>(), nullptr);
  EXPECT_EQ(err.as<http::RequestError>()->cause().text(), "connection refused");
  EXPECT_TRUE(logger_.calls.empty());
}

TEST_F(ClientTest, FormPlacement) {
  struct Case {
    std::string method;
    std::string url;
    util::Values form;
    std::string wantUrl;
    std::string wantBody;  // sent only when the form goes into the body
    bool inBody;
  };
  // A form joins an existing query with '&', and an empty one still leaves a bare '?' on a GET.
  // Pairs come out sorted by key: velk, acl_mode, desc is sent as acl_mode, desc, velk. Spaces
  // become '+' and '&' becomes %26. The method is matched by case, so "get" is not GET and its
  // form goes into the body.
  const std::vector<Case> cases = {
      {"GET", "http://h/a?x=1", {{"b", {"2"}}}, "http://h/a?x=1&b=2", "", false},
      {"GET", "http://h/a", {}, "http://h/a?", "", false},
      {"DELETE", "http://h/a", {{"k", {"v w", "z"}}}, "http://h/a?k=v+w&k=z", "", false},
      {"HEAD", "http://h/a", {{"q", {"a&b"}}}, "http://h/a?q=a%26b", "", false},
      {"POST",
       "http://h/velks",
       {{"velk", {"app"}}, {"acl_mode", {"2"}}, {"desc", {"my app"}}},
       "http://h/velks",
       "acl_mode=2&desc=my+app&velk=app",
       true},
      {"POST", "http://h/velks?flavor=s", {}, "http://h/velks?flavor=s", "", true},
      {"get", "http://h/a", {{"b", {"2"}}}, "http://h/a", "b=2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    transport_->push(FakeReply{});
    ASSERT_FALSE(client_.callWithForm(nullptr, nullptr, c.method, c.url, c.form));
    const auto& sent = transport_->requests.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.url, c.wantUrl);
    // An empty form sent as a body still has the form Content-Type, with an empty text and length
    // 0.
    if (c.inBody) {
      EXPECT_EQ(sent.header.get("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(sent.body, c.wantBody);
      EXPECT_EQ(sent.contentLength, static_cast<int64_t>(c.wantBody.size()));
    } else {
      EXPECT_FALSE(sent.header.has("Content-Type"));
      EXPECT_FALSE(sent.hasBody);
      EXPECT_EQ(sent.contentLength, 0);
    }
  }
}

TEST_F(ClientTest, CallAlwaysCarriesTheFormTypeAndNoBody) {
  // Even GET and DELETE carry the type here, unlike callWithForm, which sets none for them.
  for (const char* method : {"GET", "DELETE", "POST"}) {
    SCOPED_TRACE(method);
    transport_->push(FakeReply{});
    ASSERT_FALSE(client_.call(nullptr, nullptr, method, "http://h/velks"));
    const auto& sent = transport_->requests.back();
    EXPECT_EQ(sent.method, method);
    EXPECT_EQ(sent.header.get("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(sent.hasBody);
    EXPECT_EQ(sent.contentLength, 0);
  }
}

TEST_F(ClientTest, BodiesWithTheirTypeAndLength) {
  transport_->push(FakeReply{});
  transport_->push(FakeReply{});
  transport_->push(FakeReply{});
  // ordered_json keeps insertion order, so zeta stays ahead of alpha; plain json sorts its keys,
  // so the second request has a before b.
  nlohmann::ordered_json ordered;
  ordered["zeta"] = 1;
  ordered["alpha"] = "x";
  ASSERT_FALSE(client_.callWithJson(nullptr, nullptr, "PUT", "http://h/j", ordered));
  ASSERT_FALSE(client_.callWithJson(nullptr, nullptr, "POST", "http://h/j",
                                    nlohmann::json{{"b", true}, {"a", nullptr}}));
  ASSERT_FALSE(client_.callWith64(nullptr, nullptr, "POST", "http://h/up",
                                  "multipart/form-data; boundary=q", http::stringBody("0123456789"),
                                  10));
  const auto& reqs = transport_->requests;
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, R"({"zeta":1,"alpha":"x"})");
  EXPECT_EQ(reqs[0].contentLength, 22);
  EXPECT_EQ(reqs[0].header.get("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"a":null,"b":true})");
  EXPECT_EQ(reqs[2].header.get("Content-Type"), "multipart/form-data; boundary=q");
  EXPECT_EQ(reqs[2].body, "0123456789");
  EXPECT_EQ(reqs[2].contentLength, 10);
}

// Ends at the first read and counts its closes. The count sits outside the body because the client
// takes ownership and may destroy the body before the test looks.
class CountingBody : public http::Body {
 public:
  explicit CountingBody(int* closes) : closes_(closes) {}
  util::Result<size_t> read(char*, size_t) override { return size_t{0}; }
  void close() override { ++*closes_; }

 private:
  int* closes_;
};

TEST_F(ClientTest, RequestsThatCannotBeBuiltSendNothing) {
  int closes = 0;
  // The URL has no scheme, so parsing fails before sending. The caller has already given the body
  // away and cannot close it, so the client has to do so on this path too.
  util::Error bad = client_.callWith(&logger_, nullptr, "POST", "no-scheme/x", "text/plain",
                                     std::make_unique<CountingBody>(&closes), 0);
  EXPECT_EQ(bad.text(), "parse \"no-scheme/x\": missing protocol scheme");
  EXPECT_GE(closes, 1) << "the body handed in is closed";
  util::Error json =
      client_.callWithJson(nullptr, nullptr, "POST", "http://h/j", nlohmann::json{{"k", "\xff"}});
  ASSERT_TRUE(json);
  // rfind with position 0 is a prefix test. The byte 0xff is not valid UTF-8, which is why the
  // value cannot be encoded.
  EXPECT_EQ(json.text().rfind("json: ", 0), 0u) << json.text();
  EXPECT_TRUE(transport_->requests.empty());
  EXPECT_TRUE(logger_.calls.empty());
}

TEST_F(ClientTest, DecodesIntoCallerTypes) {
  // Replies are used in the order pushed: the array answers the first call and fills names, the
  // bare true answers the second and sets exists.
  FakeReply list;
  list.body = R"(["a","b"])";
  transport_->push(list);
  FakeReply flag;
  flag.body = "true";
  transport_->push(flag);
  std::vector<std::string> names;
  bool exists = false;
  ASSERT_FALSE(client_.call(nullptr, into(names), "GET", "http://h/velks"));
  ASSERT_FALSE(
      client_.callWithForm(nullptr, into(exists), "GET", "http://h/velk/exist", {{"velk", {"a"}}}));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(exists);
}

TEST_F(ClientTest, PassThroughHelpersAddNothing) {
  transport_->push(FakeReply{});
  transport_->push(FakeReply{});
  auto got = client_.get("http://h/file?stat");
  ASSERT_TRUE(got.ok());
  // get returns the reply with its body open, so closing it falls to the caller.
  got.value()->body->close();
  auto posted = client_.postForm("http://h/form", {{"a", {"1"}}});
  ASSERT_TRUE(posted.ok());
  const auto& reqs = transport_->requests;
  EXPECT_EQ(reqs[0].method, "GET");
  // No header fields at all: the User-Agent and X-Reqid are added by do_, which get and postForm
  // bypass.
  EXPECT_TRUE(reqs[0].header.fields().empty());
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "a=1");
  EXPECT_FALSE(reqs[1].header.has("User-Agent"));
}

TEST(HttpClientTest, ErrorsHideUrlPasswords) {
  auto t = std::make_shared<FakeTransport>();
  FakeReply broken;
  broken.sendError = util::Error::plain("boom");
  t->push(broken);
  auto resp = http::Client(t).get("https://user:pa55@h:8/x?q=1");
  ASSERT_FALSE(resp.ok());
  // Just the password is masked; user name, port, path and query stay readable in the message.
  EXPECT_EQ(resp.error().text(), "Get \"https://user:***@h:8/x?q=1\": boom");
}

}  // namespace
}  // namespace rpc
