/*
 * Tests the upload from the request down to the bytes on the wire, with a fake transport that
 * records requests and plays back queued replies. Most tests write a small file, queue a reply,
 * call PutFile and then take the recorded body apart again with parseMultipart, because the random
 * boundary rules out a fixed expected text. The last tests check the boundary, the quoting and the
 * User-Agent by themselves, without a transport.
 */
#include "upload/put.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "http/body.h"
#include "http/fake_transport.h"
#include "upload/conf.h"
#include "util/json_fields.h"

namespace upload {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

// One part of a form as the tests compare it. The defaulted equality lets a whole list of parts be
// checked in one expectation, order of parts and header lines included.
struct Part {
  std::vector<std::string> header;  // "Name: value" lines
  std::string body;
  bool operator==(const Part&) const = default;
};

// Used by the test library when a comparison fails. The body goes through PrintToString, which
// quotes it and shows control characters as escapes, so that a stray line end can be seen.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  for (const auto& h : p.header) {
    os << h << " | ";
  }
  return os << "body=" << ::testing::PrintToString(p.body);
}

// The name goes in exactly as given, without quoting, so a case with special characters has to
// spell out the form it expects.
Part field(const std::string& name, const std::string& value) {
  return {{"Content-Disposition: form-data; name=\"" + name + "\""}, value};
}

// Splits a multipart body by the boundary of `contentType`, checking the
// framing on the way: opening delimiter, CRLF before every later one, and
// the closing delimiter with nothing after it.
std::vector<Part> parseMultipart(const std::string& contentType, const std::string& body) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(contentType.substr(0, prefix.size()), prefix);
  std::string b = contentType.substr(prefix.size());
  std::vector<Part> parts;
  std::string open = "--" + b + "\r\n";
  EXPECT_EQ(body.substr(0, open.size()), open);
  size_t pos = open.size();
  for (;;) {
    // The CRLF before a delimiter belongs to the delimiter, so it is part of the search and does
    // not end up in the part's body.
    size_t next = body.find("\r\n--" + b, pos);
    if (next == std::string::npos) {
      ADD_FAILURE() << "no closing delimiter";
      return parts;
    }
    std::string chunk = body.substr(pos, next - pos);
    size_t headEnd = chunk.find("\r\n\r\n");
    Part p;
    size_t at = 0;
    if (headEnd == std::string::npos) {
      ADD_FAILURE() << "part without header end: " << chunk;
      return parts;
    }
    // The last header line ends where the empty line begins, so its end is found at headEnd
    // itself. For "A: 1", CRLF, CRLF, "xy", headEnd is 4; the line is cut at 4, the next start is
    // 6, the loop stops, and the body starts at 8.
    while (at < headEnd) {
      size_t eol = chunk.find("\r\n", at);
      p.header.push_back(chunk.substr(at, eol - at));
      at = eol + 2;
    }
    p.body = chunk.substr(headEnd + 4);
    parts.push_back(p);
    // Skips CRLF, two dashes and the boundary. What follows tells the delimiters apart: two more
    // dashes for the closing one, a plain CRLF when another part comes.
    pos = next + 4 + b.size();
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
      return parts;
    }
    EXPECT_EQ(body.substr(pos, 2), "\r\n");
    pos += 2;
  }
}

// 60 lower-case hexadecimal digits, as the boundary is made.
bool isBoundary(const std::string& b) {
  return b.size() == 60 && b.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Supplies a fixed request id, which the first test expects to find in the X-Reqid header, and
// ignores what is logged.
class IdLogger : public rpc::Logger {
 public:
  std::string reqId() const override { return "UPREQ-1"; }
  void xput(const std::vector<std::string>&) override {}
};

// Gives each test its own temporary folder and a client on top of a fake transport. The transport
// is shared with the client, so the test can queue replies and read the recorded requests while
// the client uses it.
class PutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, as mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zv-put-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An upload of `localFile` with `uptoken` under `key` to the test's endpoint.
  static PutRequest put(std::string uptoken, std::optional<std::string> key,
                        std::string localFile) {
    PutRequest req;
    req.upHost = "http://up.test:9000";
    req.uptoken = std::move(uptoken);
    req.key = std::move(key);
    req.localFile = std::move(localFile);
    return req;
  }

  std::string file(const std::string& content) {
    // The counter gives every call a new path, so the cases of one test do not overwrite each
    // other's files.
    std::string path = dir_ + "/f" + std::to_string(n_++);
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  rpc::v1::Client client_{http::Client(transport_)};
  IdLogger logger_;
  std::string dir_;
  int n_ = 0;
};

TEST_F(PutFileTest, SendsExactFormWithStreamedFile) {
  transport_->push(FakeReply{});
  PutRequest req = put("up:tok:en", "src.tar", file("tar bytes"));
  req.params = {{"x:desc", "first build"}};
  util::Error err = PutFile(client_, &logger_, nullptr, req);
  ASSERT_FALSE(err) << err.text();

  ASSERT_EQ(transport_->requests.size(), 1u);
  const auto& sent = transport_->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://up.test:9000");
  EXPECT_EQ(sent.header.get("X-Reqid"), "UPREQ-1");
  std::string ct = sent.header.get("Content-Type");
  const std::string typePrefix = "multipart/form-data; boundary=";
  ASSERT_EQ(ct.substr(0, typePrefix.size()), typePrefix);
  ASSERT_TRUE(isBoundary(ct.substr(typePrefix.size()))) << ct;
  // The boundary is random, so the expected text is built around the one the request declares.
  std::string b = ct.substr(ct.find('=') + 1);
  std::string expected =
      "--" + b +
      "\r\n"
      "Content-Disposition: form-data; name=\"token\"\r\n\r\nup:tok:en\r\n--" +
      b +
      "\r\n"
      "Content-Disposition: form-data; name=\"key\"\r\n\r\nsrc.tar\r\n--" +
      b +
      "\r\n"
      "Content-Disposition: form-data; name=\"x:desc\"\r\n\r\nfirst build\r\n--" +
      b +
      "\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"src.tar\"\r\n"
      "\r\ntar bytes\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(sent.body, expected);
  EXPECT_EQ(sent.contentLength, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(transport_->bodies.at(0)->closes, 1);
}

TEST_F(PutFileTest, FormFieldsByCase) {
  // The checksum field counts only with CrcCheck::Given; the case that computes it sets 0 here and
  // expects another number. The MIME type comes last with a default so that most cases can leave
  // it out.
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::map<std::string, std::string> params;
    CrcCheck crc;
    uint32_t crc32;
    std::string content;
    std::vector<Part> want;
    std::string mimeType = "";
  };
  const Part tok = field("token", "T");
  // Takes the file name in its escaped form, since the escaping is what some of the cases check.
  auto filePart = [](const std::string& filename, const std::string& body) {
    return Part{{"Content-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\""},
                body};
  };
  // A key appears twice with different treatment: raw as the body of its own field, escaped as the
  // file name inside a header. 907060870 is the CRC-32 of "hello", and 4294967295, the largest
  // 32-bit value, would come out as -1 if it were treated as signed.
  std::vector<Case> cases = {
      {"empty desc still sent",
       "k",
       {{"x:desc", ""}},
       CrcCheck::None,
       0,
       "abc",
       {tok, field("key", "k"), field("x:desc", ""), filePart("k", "abc")}},
      {"empty key: empty key field, file named filename",
       "",
       {{"x:desc", "d"}},
       CrcCheck::None,
       0,
       "abc",
       {tok, field("key", ""), field("x:desc", "d"), filePart("filename", "abc")}},
      {"quotes and backslashes escaped in the file name only",
       R"(a"b\c)",
       {},
       CrcCheck::None,
       0,
       "abc",
       {tok, field("key", R"(a"b\c)"), filePart(R"(a\"b\\c)", "abc")}},
      {"line ends in the key cannot add header fields to the file part",
       "a\r\nX-Evil: 1",
       {{"x:\r\nb", "v"}},
       CrcCheck::None,
       0,
       "abc",
       {tok, field("key", "a\r\nX-Evil: 1"), field("x:%0D%0Ab", "v"),
        filePart("a%0D%0AX-Evil: 1", "abc")}},
      {"a computed checksum",
       "k",
       {},
       CrcCheck::Compute,
       0,
       "hello",
       {tok, field("key", "k"), field("crc32", "907060870"), filePart("k", "hello")}},
      {"a given checksum is sent as it is",
       "k",
       {},
       CrcCheck::Given,
       4294967295u,
       "hello",
       {tok, field("key", "k"), field("crc32", "4294967295"), filePart("k", "hello")}},
      {"no key: no key field, file named filename",
       std::nullopt,
       {},
       CrcCheck::None,
       0,
       "x",
       {tok, filePart("filename", "x")}},
      {"mime type on the file part; empty file",
       "k",
       {},
       CrcCheck::None,
       0,
       "",
       {tok, field("key", "k"),
        Part{{"Content-Disposition: form-data; name=\"file\"; filename=\"k\"",
              "Content-Type: application/x-tar"},
             ""}},
       "application/x-tar"},
      {"several params",
       "k",
       {{"x:a", "1"}, {"x:b", "2"}},
       CrcCheck::None,
       0,
       "z",
       {tok, field("key", "k"), field("x:a", "1"), field("x:b", "2"), filePart("k", "z")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the request of the case before, so that there is exactly one and index 0 is this
    // case's.
    transport_->requests.clear();
    transport_->push(FakeReply{});
    PutRequest req = put("T", c.key, file(c.content));
    req.params = c.params;
    req.crc = c.crc;
    req.crc32 = c.crc32;
    req.mimeType = c.mimeType;
    util::Error err = PutFile(client_, nullptr, nullptr, req);
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(transport_->requests.size(), 1u);
    const auto& sent = transport_->requests[0];
    EXPECT_EQ(sent.contentLength, static_cast<int64_t>(sent.body.size()));
    EXPECT_EQ(parseMultipart(sent.header.get("Content-Type"), sent.body), c.want);
  }
}

TEST_F(PutFileTest, RepliesOtherThan200And204FailWithServerText) {
  // The expected texts show where a message comes from: the "error" member of a JSON reply, or
  // else the standard phrase for the status. The plain text "boom" does not appear, and 201 is an
  // error although its body is valid JSON.
  struct Case {
    FakeReply reply;
    std::string want;  // "" for success
  };
  FakeReply created;
  created.status = 201;
  created.body = R"({"key":"k"})";
  FakeReply noContent;
  noContent.status = 204;
  FakeReply denied;
  denied.status = 401;
  denied.header = {{"Content-Type", "application/json"}};
  denied.body = R"({"error":"bad token"})";
  FakeReply plain;
  plain.status = 500;
  plain.header = {{"Content-Type", "text/plain"}};
  plain.body = "boom";
  std::vector<Case> cases = {{created, "Created"},
                             {noContent, ""},
                             {denied, "bad token"},
                             {plain, "Internal Server Error"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    transport_->push(c.reply);
    std::string key;
    // A decoder is passed in every case, so the 204 case also shows that a reply without a body is
    // not an error when a result was asked for.
    util::Error err = PutFile(
        client_, nullptr, [&](const nlohmann::json& v) { return util::getField(v, "key", key); },
        put("T", "k", file("x")));
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST_F(PutFileTest, LocalFailuresSendNothing) {
  util::Error err = PutFile(client_, nullptr, nullptr, put("T", "k", dir_ + "/missing"));
  EXPECT_EQ(err.text(), "open " + dir_ + "/missing: no such file or directory");
  PutRequest req = put("T", "k", dir_);  // a directory: the checksum's read fails
  // Opening a directory for reading and taking its status both succeed; computing the checksum is
  // what makes the first read, and so the failure, happen before the send.
  req.crc = CrcCheck::Compute;
  err = PutFile(client_, nullptr, nullptr, req);
  EXPECT_EQ(err.text(), "read " + dir_ + ": is a directory");
  EXPECT_TRUE(transport_->requests.empty());
}

TEST_F(PutFileTest, ProgressCountsTheFileAsTheTransportReadsIt) {
  transport_->push(FakeReply{});
  std::vector<std::pair<int64_t, int64_t>> seen;
  const std::string content(100 * 1024, 'x');  // more than one read of the transport
  PutRequest req = put("T", "k", file(content));
  req.progress = [&](int64_t sent, int64_t total) { seen.emplace_back(sent, total); };
  ASSERT_FALSE(PutFile(client_, nullptr, nullptr, req));
  ASSERT_GE(seen.size(), 2u);
  // Strictly rising counts show that the end of the file is not reported a second time with the
  // same number.
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1].first, seen[i].first);
  }
  // Only the file's 100 * 1024 = 102400 bytes are counted, not the form text around them.
  EXPECT_EQ(seen.back(), std::make_pair(int64_t{102400}, int64_t{102400}));
  const auto& sent = transport_->requests.at(0);
  EXPECT_EQ(parseMultipart(sent.header.get("Content-Type"), sent.body).back().body, content);
}

TEST_F(PutFileTest, AFileReadOnceIsSentWhole) {
  transport_->push(FakeReply{});
  int64_t progress = 0;
  // At 9437189 bytes the file passes the 8 MiB step once and leaves a remainder, so pages are
  // dropped both in the middle and at the end.
  std::string content((9 << 20) + 5, '\0');  // beyond a step of letting its pages go
  // The bytes vary (0, 18, 37, 56 and so on), so a block lost or sent twice would change the
  // content, which a file of zeros would show only by its length.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 / 7);
  PutRequest req = put("T", "k", file(content));
  req.readOnce = true;
  req.progress = [&](int64_t sent, int64_t) { progress = sent; };
  ASSERT_FALSE(PutFile(client_, nullptr, nullptr, req));
  const auto& sent = transport_->requests.at(0);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 9 MiB.
  EXPECT_TRUE(parseMultipart(sent.header.get("Content-Type"), sent.body).back().body == content);
  EXPECT_EQ(progress, static_cast<int64_t>(content.size()));
  EXPECT_EQ(transport_->bodies.at(0)->closes, 1);
}

TEST_F(PutFileTest, DeclaredLengthComesFromTheGivenSize) {
  // A file that shrank after its size was taken must not shrink the declared
  // length with it: the transport then sees the mismatch and fails the send.
  transport_->push(FakeReply{});
  // The body holds 3 bytes while 5 are declared, which makes the declared length 2 more than what
  // was sent. The file path can stay empty, as putWrite does not open it.
  ASSERT_FALSE(
      putWrite(client_, nullptr, nullptr, put("T", "k", ""), 0, http::stringBody("123"), 5));
  const auto& sent = transport_->requests.at(0);
  EXPECT_EQ(sent.contentLength, static_cast<int64_t>(sent.body.size()) + 2);
}

TEST(MultipartWriterTest, RandomBoundaries) {
  auto a = MultipartWriter::create();
  auto b = MultipartWriter::create();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(isBoundary(a.value().boundary())) << a.value().boundary();
  // Each boundary is made from 30 random bytes, so two equal ones would in practice mean that the
  // source is not random.
  EXPECT_NE(a.value().boundary(), b.value().boundary());
}

TEST(EscapeQuotesTest, OnlyBackslashAndQuote) {
  // In the case with both characters, backslash and quote become four characters: each gets its
  // own backslash in front. Tab, line end and single quote pass through, as line ends are left to
  // headerParam.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain name.tar", "plain name.tar"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\\b)"},
      {R"(\")", R"(\\\")"},
      {"tab\tnew\nline'", "tab\tnew\nline'"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(escapeQuotes(in), want);
  }
}

TEST(UserAgentTest, ProductVersionPlatformAndUser) {
  // An empty user leaves its place in the comment empty but keeps the separators, hence the "; )"
  // in the expected text.
  std::string ua = userAgentFor("");
  const std::string head = "ZvelkUpload/6.0.6 (linux; 386; ) ";
  EXPECT_EQ(ua.substr(0, head.size()), head);
  // The runtime is one product token: "compiler/version", no blank.
  std::string runtime = ua.substr(head.size());
  EXPECT_TRUE(runtime.starts_with("g++/") || runtime.starts_with("clang/")) << ua;
  // True only if something follows the slash, so a runtime name without a version fails.
  EXPECT_GT(runtime.size(), runtime.find('/') + 1) << ua;
  EXPECT_EQ(runtime.find(' '), std::string::npos) << ua;
  EXPECT_NE(userAgentFor("bob").find("(linux; 386; bob) "), std::string::npos);
}

}  // namespace
}  // namespace upload
