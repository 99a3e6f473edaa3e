/*
 * Checks how JSON text becomes C++ values: parsing, decoding into typed fields, and reading a
 * single value from input that arrives in pieces. The demo structs stand for a caller's types;
 * their fromJson functions tie keys to members, and the tests decode into them through decodeJson.
 * Expected error texts are compared word for word, so a changed message fails here. The reading
 * tests feed readJsonValue from a scripted source that can end or fail at a chosen point.
 */
#include "util/json_fields.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace demo {

struct Quota {
  uint32_t maxDuplication = 0;
};

// A missing key is no error and leaves maxDuplication as it was, which is why {} is accepted as a
// history element.
util::Error fromJson(const nlohmann::json& v, Quota& out) {
  return util::getField(v, "max_duplication", out.maxDuplication);
}

// The members cover the kinds of target under test: text, integers of several widths, bool, lists,
// a nested object and a map. Their initial values show through wherever the JSON gives nothing.
struct App {
  std::string velk;
  uint8_t aclMode = 0;
  std::vector<uint32_t> aclList;
  int64_t createTime = 0;
  bool readOnly = false;
  int32_t duplication = 0;
  Quota quota;
  std::vector<Quota> history;
  std::map<std::string, std::string> envs;
  std::string flavorName;
};

util::Error fromJson(const nlohmann::json& v, App& out) {
  // The braced list is built before the loop body runs, so every field is decoded even if an
  // earlier one fails. The error returned is the first in list order, and out may then be partly
  // filled.
  for (util::Error e : {
           util::getField(v, "velk", out.velk),
           util::getField(v, "acl_mode", out.aclMode),
           util::getField(v, "acl_list", out.aclList),
           util::getField(v, "create_time", out.createTime),
           util::getField(v, "read_only", out.readOnly),
           util::getField(v, "duplication", out.duplication),
           util::getField(v, "quota", out.quota),
           util::getField(v, "history", out.history),
           util::getField(v, "envs", out.envs),
           util::getFieldWith(
               v, "flavor",
               [&](const nlohmann::json& f) { return util::getField(f, "name", out.flavorName); }),
       }) {
    // An Error is true when it holds a failure.
    if (e) return e;
  }
  return {};
}

}  // namespace demo

namespace util {
namespace {

nlohmann::json parsed(std::string_view text) {
  auto v = parseJson(text);
  EXPECT_TRUE(v.ok()) << v.error().text();
  // A failed parse is already recorded as a test failure above; the null value lets the calling
  // test carry on instead of taking a value that isn't there.
  return v.ok() ? v.value() : nlohmann::json();
}

TEST(JsonFieldsTest, DecodesKnownKeysIgnoresUnknownAndKeepsMissing) {
  demo::App app;
  // Values set beforehand tell a field left alone from one reset to its default: velk meets a
  // null, duplication has no key, and envs gets other keys.
  app.velk = "keep-me";
  app.duplication = 7;
  app.envs = {{"OLD", "1"}};
  Error err = decodeJson(parsed(R"({
      "velk": null, "acl_mode": 2, "acl_list": [1, 4294967295], "create_time": -5,
      "read_only": true, "quota": {"max_duplication": 9, "extra": [1]},
      "history": [{"max_duplication": 1}, {}], "envs": {"A": "x", "B": ""},
      "flavor": {"name": "small", "resource": {"cpu": 1}}, "unknown": {"deep": [1, 2]}})"),
                         app);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(app.velk, "keep-me") << "null leaves the field";
  EXPECT_EQ(app.duplication, 7) << "a missing key leaves the field";
  EXPECT_EQ(app.aclMode, 2);
  // 4294967295 is the largest uint32, so the element must not pass through a signed 32-bit type.
  EXPECT_EQ(app.aclList, (std::vector<uint32_t>{1, 4294967295u}));
  EXPECT_EQ(app.createTime, -5);
  EXPECT_TRUE(app.readOnly);
  EXPECT_EQ(app.quota.maxDuplication, 9u);
  ASSERT_EQ(app.history.size(), 2u);
  EXPECT_EQ(app.history[0].maxDuplication, 1u);
  // Maps are merged, not replaced: OLD survives beside the decoded A and B. Lists behave
  // differently, see TopLevelListsAndScalars.
  EXPECT_EQ(app.envs, (std::map<std::string, std::string>{{"OLD", "1"}, {"A", "x"}, {"B", ""}}));
  EXPECT_EQ(app.flavorName, "small");
}

// The name in the message is the nearest object key, not a path: a bad max_duplication inside
// quota is reported without "quota". A bad list element or map entry carries the key of its
// container but the type of the element. With no key around it, the text says "into value".
// Integer targets refuse 1.0 as well as 1.5.
TEST(JsonFieldsTest, WrongKindsAndRangesNameTheField) {
  struct Case {
    const char* json;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"acl_mode": "1"})", R"(json: cannot decode string into field "acl_mode" of type uint8)"},
      {R"({"acl_mode": 256})",
       R"(json: cannot decode number 256 into field "acl_mode" of type uint8)"},
      {R"({"acl_mode": -1})",
       R"(json: cannot decode number -1 into field "acl_mode" of type uint8)"},
      {R"({"acl_mode": 1.5})",
       R"(json: cannot decode number 1.5 into field "acl_mode" of type uint8)"},
      {R"({"acl_mode": 1.0})",
       R"(json: cannot decode number 1.0 into field "acl_mode" of type uint8)"},
      {R"({"duplication": 2147483648})",
       R"(json: cannot decode number 2147483648 into field "duplication" of type int32)"},
      {R"({"duplication": -2147483649})",
       R"(json: cannot decode number -2147483649 into field "duplication" of type int32)"},
      {R"({"create_time": 9223372036854775808})",
       R"(json: cannot decode number 9223372036854775808 into field "create_time" of type int64)"},
      {R"({"velk": 1})", R"(json: cannot decode number into field "velk" of type string)"},
      {R"({"read_only": "true"})",
       R"(json: cannot decode string into field "read_only" of type bool)"},
      {R"({"acl_list": 3})",
       R"(json: cannot decode number into field "acl_list" of type []uint32)"},
      {R"({"acl_list": [1, "2"]})",
       R"(json: cannot decode string into field "acl_list" of type uint32)"},
      {R"({"envs": {"A": 1}})", R"(json: cannot decode number into field "envs" of type string)"},
      {R"({"envs": []})",
       R"(json: cannot decode array into field "envs" of type map[string]string)"},
      {R"({"quota": 5})", R"(json: cannot decode number into field "quota" of type object)"},
      {R"({"quota": {"max_duplication": true}})",
       R"(json: cannot decode bool into field "max_duplication" of type uint32)"},
      {R"([1])", R"(json: cannot decode array into value of type object)"},
      {R"("app")", R"(json: cannot decode string into value of type object)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new App for each case keeps fields decoded by one from reaching the next.
    demo::App app;
    EXPECT_EQ(decodeJson(parsed(c.json), app).text(), c.error);
  }
}

// Both ends of the integer ranges must come through exactly. A detour through double would turn
// 9223372036854775807 into 9223372036854775808, which no longer fits int64.
TEST(JsonFieldsTest, IntegerLimitsFit) {
  int64_t lo = 0, hi = 0;
  uint64_t uhi = 0;
  int8_t small = 0;
  ASSERT_FALSE(decodeJson(parsed("-9223372036854775808"), lo));
  ASSERT_FALSE(decodeJson(parsed("9223372036854775807"), hi));
  ASSERT_FALSE(decodeJson(parsed("18446744073709551615"), uhi));
  ASSERT_FALSE(decodeJson(parsed("-128"), small));
  EXPECT_EQ(lo, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(hi, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(uhi, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(small, -128);
  // One past the limit has to fail, not wrap or saturate: this is 2^64, and -129 is one below the
  // int8 minimum.
  EXPECT_TRUE(decodeJson(parsed("18446744073709551616"), uhi));
  EXPECT_TRUE(decodeJson(parsed("-129"), small));
}

// An exact key wins over one differing in case, even though "ERROR" stands first in the text and
// also sorts before "error" in the parsed object. "errors" shows that a longer key is no match;
// the target then stays empty without an error.
TEST(JsonFieldsTest, KeysMatchIgnoringCaseWhenNoExactMatch) {
  struct Case {
    const char* json;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({"error": "a"})", "a"},  {R"({"Error": "b"})", "b"},
      {R"({"ERROR": "c"})", "c"},  {R"({"ERROR": "upper", "error": "exact"})", "exact"},
      {R"({"errors": "no"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string got;
    EXPECT_FALSE(getField(parsed(c.json), "error", got));
    EXPECT_EQ(got, c.want);
  }
}

TEST(JsonFieldsTest, TopLevelListsAndScalars) {
  // The old element must be gone afterwards: a decoded list replaces the contents, and [] empties
  // them.
  std::vector<std::string> names = {"stale"};
  ASSERT_FALSE(decodeJson(parsed(R"(["a", "b"])"), names));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  ASSERT_FALSE(decodeJson(parsed("[]"), names));
  EXPECT_TRUE(names.empty());
  // Starting from true shows that a top-level null leaves the target alone; a reset to false would
  // be noticed.
  bool exists = true;
  ASSERT_FALSE(decodeJson(parsed("null"), exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(decodeJson(parsed("{}"), exists).text(),
            "json: cannot decode object into value of type bool");
}

TEST(JsonFieldsTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;  // "" = parses
  };
  const std::vector<Case> cases = {
      {" {\"a\": [1, 2]}\n", ""},
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1, 2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // error() is also called on a successful result here, and its text must then be empty.
    EXPECT_EQ(parseJson(c.text).error().text(), c.error);
  }
  // "{} {}" fails because parseJson wants one value and nothing but whitespace around it, while
  // readJsonValue stops after the first.
  for (const char* bad : {"<html>", "{} {}", "{'a': 1}"}) {
    SCOPED_TRACE(bad);
    Error err = parseJson(bad).error();
    // Checked first, since an empty text would pass the search below as well.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().find("[json.exception"), std::string::npos) << err.text();
  }
}

// Serves `pieces` one per read; past them, the end or `failure`.
ReadSome piecesThen(std::vector<std::string> pieces, Error failure = {}) {
  // The position is shared because the lambda's own captures are const, and copies of the reader
  // must go on from the same piece.
  auto next = std::make_shared<size_t>(0);
  return [=](char* buf, size_t n) -> Result<size_t> {
    if (*next == pieces.size()) {
      if (failure) {
        return failure;
      }
      return size_t{0};
    }
    const std::string& p = pieces[(*next)++];
    // A piece is handed over whole, never split across reads, so it has to fit the caller's
    // buffer.
    EXPECT_LE(p.size(), n);
    std::copy(p.begin(), p.end(), buf);
    return p.size();
  };
}

TEST(JsonFieldsTest, ReadJsonValueStopsAfterTheFirstValue) {
  // Split inside a string and a number; the value ends in the second piece,
  // and the reader must not be asked again.
  auto v =
      readJsonValue(piecesThen({R"({"a": 1, "s": "x)", R"(y", "n": 12)", R"(34} {"b": 2} junk)"},
                               Error::plain("read after the value")));
  // The closing brace arrives in the third piece. A fourth read would return the failure, so an ok
  // result proves that none took place. The split parts join up: "x" and "y" give "xy", 12 and 34
  // give 1234.
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_EQ(v.value(), nlohmann::json({{"a", 1}, {"s", "xy"}, {"n", 1234}}));

  EXPECT_EQ(readJsonValue(piecesThen({})).error().text(), "unexpected end of JSON input");
  EXPECT_EQ(readJsonValue(piecesThen({"[1, 2"})).error().text(), "unexpected end of JSON input");
}

TEST(JsonFieldsTest, ReadJsonValueReportsTheReadErrorNotTheParseError) {
  // Without this failure the same cut-off inputs would report "unexpected end of JSON input",
  // hiding the cause.
  const Error reset = Error::plain("connection reset");
  EXPECT_EQ(readJsonValue(piecesThen({}, reset)).error().text(), "connection reset");
  EXPECT_EQ(readJsonValue(piecesThen({R"({"a": )"}, reset)).error().text(), "connection reset");
  // A value complete before the failure is read as it is.
  EXPECT_EQ(readJsonValue(piecesThen({"[1, 2]"}, reset)).value(), nlohmann::json({1, 2}));
}

}  // namespace
}  // namespace util

namespace util {
namespace {

// Saved keys and tokens go through the parser: its errors must not quote them.
TEST(ParseJson, ErrorsDoNotQuoteTheInput) {
  // The marker sits where parsing breaks: in an unterminated string, as a bare word, and after a
  // missing comma.
  for (const char* text :
       {R"({"secret_key":"S3CR3T)", R"({"secret_key": S3CR3T})", R"(["S3CR3T" S3CR3T])"}) {
    SCOPED_TRACE(text);
    auto v = parseJson(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text().find("S3CR3T"), std::string::npos) << v.error().text();
  }
}

}  // namespace
}  // namespace util
