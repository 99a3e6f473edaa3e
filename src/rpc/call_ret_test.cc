// Reply handling of both client editions: success, decoding and error texts.

#include <gtest/gtest.h>

#include "http/fake_transport.h"
#include "rpc/client.h"
#include "rpc/client_v1.h"
#include "rpc/decode_into.h"
#include "rpc/error_info.h"

namespace rpc {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

// The default name shows whether a reply was decoded into the record at all.
struct Rec {
  std::string name = "untouched";
};

util::Error fromJson(const nlohmann::json& v, Rec& out) {
  return util::getField(v, "name", out.name);
}

// One reply with the outcome wanted from each edition. An empty text alone does not prove success,
// as an error may have an empty text too; runTable also looks at the status.
struct CallRetCase {
  const char* what;
  FakeReply reply;
  // False passes an empty Decoder, so a successful reply's body is not decoded.
  bool withRet;
  const char* wantV2;  ///< error text, "" = success
  const char* wantV1;
  const char* wantName;
};

// A null `type` leaves the Content-Type header out. `length` is the declared length, apart from
// the real size of `body`; the rows of unknown length pass -1.
FakeReply reply(int status, const char* type, std::string body, int64_t length = -2) {
  FakeReply r;
  r.status = status;
  if (type != nullptr) {
    r.header.emplace_back("Content-Type", type);
  }
  r.body = std::move(body);
  r.contentLength = length;
  return r;
}

const char* kJson = "application/json";

std::vector<CallRetCase> cases() {
  // The JSON breaks off and the read then fails: edition 2 reports the read error, edition 1 the
  // status phrase.
  FakeReply readFails = reply(400, kJson, R"({"error":)", -1);
  readFails.readError = util::Error::plain("connection reset");
  // The editions part ways on JSON error bodies without a usable "error" text: edition 2 returns
  // the body as it came, edition 1 the status phrase. Edition 1 also accepts "Error" and ignores
  // what follows the first object. Both ignore spaces around the media type but not its case, so
  // "Application/JSON" yields just "Not Found".
  return {
      {"200 of length 0 decodes nothing", reply(200, kJson, "", 0), true, "", "", "untouched"},
      {"200 of unknown length with an empty body", reply(200, kJson, "", -1), true,
       "unexpected end of JSON input", "unexpected end of JSON input", "untouched"},
      {"200 decodes the first value and drops the rest",
       reply(200, kJson, R"({"name":"x","other":[1]} trailing junk)"), true, "", "", "x"},
      {"200 without a record reads nothing", reply(200, "text/html", "<html>"), false, "", "",
       "untouched"},
      {"200 with a value of the wrong kind", reply(200, kJson, R"({"name":5})"), true,
       R"(json: cannot decode number into field "name" of type string)",
       R"(json: cannot decode number into field "name" of type string)", "untouched"},
      {"204 of length 0", reply(204, nullptr, "", 0), true, "", "", "untouched"},
      {"201 fills the record and still fails", reply(201, kJson, R"({"name":"made"})"), true,
       "Created", "Created", "made"},
      {"401 with a charset parameter",
       reply(401, "application/json; charset=utf-8", R"({"error":"bad token"})"), true, "bad token",
       "bad token", "untouched"},
      {"400 JSON without an error member", reply(400, kJson, R"({"code": 7})"), false,
       R"({"code": 7})", "Bad Request", "untouched"},
      {"400 JSON with a number as error", reply(400, kJson, R"({"error": 5})"), false,
       R"({"error": 5})", "Bad Request", "untouched"},
      {"400 JSON of length 0", reply(400, kJson, "", 0), false, "Bad Request", "Bad Request",
       "untouched"},
      {"400 body that is not JSON", reply(400, kJson, "not json"), false, "not json", "Bad Request",
       "untouched"},
      {"400 error member spelled in capitals", reply(400, kJson, R"({"Error":"caps"})"), false,
       R"({"Error":"caps"})", "caps", "untouched"},
      {"400 JSON object followed by more", reply(400, kJson, R"({"error":"e"} {})"), false,
       R"({"error":"e"} {})", "e", "untouched"},
      {"400 of unknown length", reply(400, " application/json ", R"({"error":"e"})", -1), false,
       "e", "e", "untouched"},
      {"404 media type compared exactly", reply(404, "Application/JSON", R"({"error":"x"})"), false,
       "Not Found", "Not Found", "untouched"},
      {"302 is an error reply too", reply(302, kJson, R"({"error":"moved"})"), false, "moved",
       "moved", "untouched"},
      {"500 text/plain keeps its body out", reply(500, "text/plain", "stack trace"), false,
       "Internal Server Error", "Internal Server Error", "untouched"},
      {"504 without a body", reply(504, nullptr, "", 0), false, "Gateway Timeout",
       "Gateway Timeout", "untouched"},
      {"599 has no reason phrase", reply(599, nullptr, ""), false, "", "", "untouched"},
      {"error body that fails to read", readFails, false, "connection reset", "Bad Request",
       "untouched"},
  };
}

// `want` is a pointer to member that picks the column of expected texts, so one table serves both
// editions.
template <class Call>
void runTable(const char* edition, Call callRet, const char* CallRetCase::*want) {
  for (const CallRetCase& c : cases()) {
    SCOPED_TRACE(std::string(edition) + ": " + c.what);
    // A new transport for each row makes bodies[0] the body of this row's reply.
    FakeTransport t;
    t.push(c.reply);
    http::Request req;
    req.url = "http://h/";
    auto resp = t.roundTrip(req);
    ASSERT_TRUE(resp.ok());
    // A new record as well, so that a name decoded by an earlier row cannot show up here.
    Rec rec;
    util::Error err = callRet(c.withRet ? into(rec) : Decoder(), *resp.value());
    // Only 200 and 204 succeed. The 599 row also expects "", but its status is neither, so it has
    // to return an error whose text is empty.
    bool success = c.reply.status == 200 || c.reply.status == 204;
    if (std::string(c.*want).empty() && success) {
      EXPECT_FALSE(err) << err.text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), c.*want);
    }
    EXPECT_EQ(rec.name, c.wantName);
    // This holds for failures as well, also where the body plays no part in the error, as with 500
    // text/plain.
    EXPECT_TRUE(t.bodies[0]->drained) << "the body is read to its end";
    // Closing more than once is accepted.
    EXPECT_GE(t.bodies[0]->closes, 1) << "and closed";
    // Errors of other types, such as one from decoding, carry no status to compare.
    if (const auto* info = err.as<ErrorInfo>()) {
      EXPECT_EQ(info->code, c.reply.status);
    }
  }
}

TEST(CallRetTest, RepliesOfEdition2) {
  runTable(
      "v2", [](const Decoder& d, http::Response& r) { return callRet(nullptr, d, r); },
      &CallRetCase::wantV2);
}

TEST(CallRetTest, RepliesOfEdition1) {
  runTable(
      "v1", [](const Decoder& d, http::Response& r) { return v1::callRet(nullptr, d, r); },
      &CallRetCase::wantV1);
}

// A list may come in a reply longer than one record may: 5 MiB of names is
// a list the hub could send, never a record.
TEST(CallRetTest, ListsTakeLongerRepliesThanRecords) {
  std::string names = "[";
  while (names.size() < (size_t{5} << 20)) {
    names += "\"app-name-0123456789\",";
  }
  names += "\"last\"]";
  const std::string record = R"({"name":")" + std::string(size_t{5} << 20, 'n') + "\"}";
  struct Case {
    const char* what;
    std::string body;
    bool asList;
    const char* wantError;
  };
  const Case cases[] = {
      {"a long list", names, true, ""},
      {"a record as long", record, false, "reply body larger than 4 MiB"},
      {"a list past its bound", "[" + std::string(size_t{33} << 20, ' '), true,
       "reply body larger than 32 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransport t;
    t.push(reply(200, kJson, c.body));
    http::Request req;
    auto resp = t.roundTrip(req);
    ASSERT_TRUE(resp.ok());
    std::vector<std::string> list;
    Rec rec;
    util::Error err = callRet(nullptr, c.asList ? into(list) : into(rec), *resp.value());
    if (*c.wantError == '\0') {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(list.back(), "last");
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.text(), c.wantError);
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(rec.name, "untouched");
    }
  }
}

// Of repeated X-Reqid headers the first counts, while each X-Log value becomes one detail and is
// not split at ";".
TEST(CallRetTest, ErrorInfoCarriesReplyIds) {
  FakeTransport t;
  FakeReply r = reply(404, kJson, R"({"error":"uapp not found"})");
  r.header.emplace_back("X-Reqid", "first");
  r.header.emplace_back("X-Reqid", "second");
  r.header.emplace_back("X-Log", "a");
  r.header.emplace_back("X-Log", "b;c");
  t.push(r);
  http::Request req;
  auto resp = t.roundTrip(req);
  util::Error err = callRet(nullptr, nullptr, *resp.value());
  const auto* info = err.as<ErrorInfo>();
  // ASSERT, because the lines below dereference `info`.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->text(), "uapp not found");
  EXPECT_EQ(info->reqid, "first");
  EXPECT_EQ(info->details, (std::vector<std::string>{"a", "b;c"}));
  EXPECT_EQ(info->httpCode(), 404);
  EXPECT_EQ(info->errorDetail(),
            R"({"error":"uapp not found","reqid":"first","details":["a","b;c"],"code":404})");

  // Without an error text, text() falls back to the phrase for the code, but errorDetail() keeps
  // "error" empty, and details that were never filled are written as null.
  ErrorInfo bare;
  bare.code = 503;
  EXPECT_EQ(bare.text(), "Service Unavailable");
  EXPECT_EQ(bare.errorDetail(), R"({"error":"","reqid":"","details":null,"code":503})");
  // The byte FF is never valid UTF-8; it must come out as U+FFFD (EF BF BD) instead of making the
  // encoding fail.
  bare.err = "bad \xff byte";
  EXPECT_EQ(bare.errorDetail(),
            "{\"error\":\"bad \xEF\xBF\xBD byte\",\"reqid\":\"\","
            "\"details\":null,\"code\":503}");
}

}  // namespace
}  // namespace rpc
