/*
 * Checks the v1 client against a scripted transport: replies are pushed first, then calls are made
 * and the recorded requests examined. The cases cover a streamed multipart upload with its headers
 * and decoded reply, the HTTP method each operation is tied to, and the transport behind
 * default-built clients.
 */
#include "rpc/client_v1.h"

#include <gtest/gtest.h>

#include "http/body.h"
#include "http/fake_transport.h"
#include "util/json_fields.h"

namespace rpc::v1 {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

// Supplies a fixed request id and stores each xput batch separately, so the upload test can check
// both directions of the logger.
class IdLogger : public Logger {
 public:
  std::string reqId() const override { return "UPLOAD-1"; }
  void xput(const std::vector<std::string>& logs) override { seen.push_back(logs); }
  std::vector<std::vector<std::string>> seen;
};

class ClientV1Test : public ::testing::Test {
 protected:
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  Client client_{http::Client(transport_)};
  IdLogger logger_;
};

TEST_F(ClientV1Test, StreamedUploadWithExactLength) {
  // Replaces the fixture's client to give it a User-Agent of its own, but over the same
  // transport_, so the requests can still be read there.
  client_ = Client(http::Client(transport_), "uploader/6.0.6 (linux; 386; ) rt");
  FakeReply r;
  r.header = {{"X-Log", "up"}};
  r.body = R"({"key":"k"})";
  transport_->push(r);

  std::vector<std::unique_ptr<http::Body>> parts;
  parts.push_back(http::stringBody("--B\r\nhead\r\n"));
  parts.push_back(http::stringBody("file bytes"));
  parts.push_back(http::stringBody("\r\n--B--\r\n"));
  std::string key;
  util::Error err = client_.callWith64(
      &logger_, [&](const nlohmann::json& v) { return util::getField(v, "key", key); },
      "http://up.example", "multipart/form-data; boundary=B", http::concatBody(std::move(parts)),
      31);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(key, "k");
  const auto& sent = transport_->requests.at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://up.example");
  EXPECT_EQ(sent.contentLength, 31);
  EXPECT_EQ(sent.body, "--B\r\nhead\r\nfile bytes\r\n--B--\r\n");
  EXPECT_EQ(sent.header.get("Content-Type"), "multipart/form-data; boundary=B");
  EXPECT_EQ(sent.header.get("User-Agent"), "uploader/6.0.6 (linux; 386; ) rt");
  EXPECT_EQ(sent.header.get("X-Reqid"), "UPLOAD-1");
  EXPECT_EQ(logger_.seen, (std::vector<std::vector<std::string>>{{"up"}}));
}

TEST_F(ClientV1Test, MethodsAreFixedByTheOperation) {
  // One reply for each of the five calls below; r[0] to r[4] then follow the order of the calls.
  for (int i = 0; i < 5; ++i) transport_->push(FakeReply{});
  ASSERT_FALSE(client_.call(nullptr, nullptr, "http://h/a"));
  ASSERT_FALSE(client_.callWithForm(nullptr, nullptr, "http://h/b", {{"k", {"v"}}}));
  ASSERT_FALSE(client_.getCallWithForm(nullptr, nullptr, "http://h/c?x=1", {{"k", {"v"}}}));
  ASSERT_FALSE(client_.deleteCall(nullptr, nullptr, "http://h/d"));
  ASSERT_FALSE(client_.getCall(nullptr, nullptr, "http://h/e"));
  const auto& r = transport_->requests;
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].header.get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(r[0].hasBody);
  EXPECT_EQ(r[1].method, "POST");
  EXPECT_EQ(r[1].body, "k=v");
  EXPECT_EQ(r[2].method, "GET");
  EXPECT_EQ(r[2].url, "http://h/c?x=1&k=v");
  EXPECT_FALSE(r[2].header.has("Content-Type"));
  EXPECT_EQ(r[3].method, "DELETE");
  EXPECT_EQ(r[4].method, "GET");
  // No User-Agent was given to this client, so the v1 default is sent and not the one of
  // rpc::Client.
  EXPECT_EQ(r[4].header.get("User-Agent"), "zvelk-rpc/1.0");
}

TEST(ClientV1DefaultsTest, DefaultClientUsesTheSharedTimeoutTransport) {
  // Compares pointers, so equal means the very same transport object, not just equal settings.
  EXPECT_EQ(defaultClient().http().transport(), defaultTransportV1());
  EXPECT_EQ(Client().http().transport(), defaultTransportV1());
  EXPECT_NE(defaultTransportV1(), http::defaultTransport());
}

}  // namespace
}  // namespace rpc::v1
