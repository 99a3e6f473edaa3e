/*
 * Runs the client against a fake transport, so no network is involved. Each check first queues a
 * reply, then calls an operation, and then looks at the recorded request or at the decoded result.
 * One table covers the requests of many operations; the other tests cover how replies are decoded
 * and how a log body or an error reply comes back.
 */
#include "hub/client.h"

#include <functional>

#include <gtest/gtest.h>

#include "http/fake_transport.h"

namespace hub {
namespace {

using http::testing::FakeReply;
using http::testing::FakeTransport;

// An empty `type` leaves the Content-Type header out altogether instead of sending it with an
// empty value.
FakeReply reply(int status, std::string body, std::string type = "application/json") {
  FakeReply r;
  r.status = status;
  if (!type.empty()) {
    r.header.emplace_back("Content-Type", type);
  }
  r.body = std::move(body);
  return r;
}

class HubClientTest : public ::testing::Test {
 protected:
  // The transport is shared between the fixture and the client, so replies queued after
  // construction still reach the client, and its recorded requests stay readable from the tests.
  HubClientTest() : fake(std::make_shared<FakeTransport>()) {
    client.Host = "http://hub.test/v1/velk";
    client.Conn = rpc::Client(http::Client(fake));
  }
  std::shared_ptr<FakeTransport> fake;
  Client client;
};

// Each operation's request: method, URL, content type and body.
TEST_F(HubClientTest, RequestShapes) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    // Also shown when a check fails, and read by the content type check below, so renaming a case
    // can change what is expected of it.
    std::string name;
    // Operations returning a Result are reduced to their error(), which lets one signature hold
    // them all.
    std::function<util::Error(const Client&)> call;
    // `url` is only the part after Host; the loop puts the base in front.
    std::string method, url, body;
  } cases[] = {
      {"Register", [](const Client& c) { return c.Register(nullptr, "app1", 2, "new text"); },
       "POST", "/velks", "acl_mode=2&desc=new+text&velk=app1"},
      {"Unregister", [](const Client& c) { return c.Unregister(nullptr, "app1"); }, "DELETE",
       "/velks/app1", ""},
      {"Apply", [](const Client& c) { return c.Apply(nullptr, "a"); }, "POST", "/velks/a/apply",
       ""},
      {"ChangeDesc app", [](const Client& c) { return c.ChangeDesc(nullptr, "a", 0, "d"); }, "POST",
       "/velks/a/desc", "desc=d"},
      {"ChangeDesc -1", [](const Client& c) { return c.ChangeDesc(nullptr, "a", -1, "d"); }, "POST",
       "/velks/a/desc", "desc=d"},
      {"ChangeDesc version", [](const Client& c) { return c.ChangeDesc(nullptr, "a", 3, "d"); },
       "POST", "/velks/a/version/3/desc", "desc=d"},
      {"SwitchVelkFlavor", [](const Client& c) { return c.SwitchVelkFlavor(nullptr, "a", "M2C4"); },
       "POST", "/velks/a?flavor=M2C4", ""},
      {"ChangeEnv", [](const Client& c) { return c.ChangeEnv(nullptr, "a", "set", "k", "x=y"); },
       "POST", "/velks/a/env", "key=k&op=set&value=x%3Dy"},
      {"escaped name", [](const Client& c) { return c.Apply(nullptr, "a b/c"); }, "POST",
       "/velks/a%20b%2Fc/apply", ""},
      {"ImageInfo all", [](const Client& c) { return c.ImageInfo(nullptr, "a", 0).error(); }, "GET",
       "/velks/a/imageinfo", ""},
      {"ImageInfo -2", [](const Client& c) { return c.ImageInfo(nullptr, "a", -2).error(); }, "GET",
       "/velks/a/imageinfo?version=-2", ""},
      {"RmVersion",
       [](const Client& c) {
         // Each version becomes its own "versions" parameter, in the order given, rather than one
         // joined list.
         return c.RmVersion(nullptr, "a", {"3", "5"}).error();
       },
       "DELETE", "/velks/a/version?versions=3&versions=5", ""},
      {"PushDone", [](const Client& c) { return c.PushDone(nullptr, "img", false, 42); }, "POST",
       "/velks/dockerimage/state", "image_name=img&push_duration=42&push_success=false"},
      {"Start", [](const Client& c) { return c.Start(nullptr, "a", 2, 4).error(); }, "POST",
       "/velks/a/action", "command=start&index_end=4&index_start=2"},
      {"Upgrade", [](const Client& c) { return c.Upgrade(nullptr, "a", 1, 2, 0).error(); }, "POST",
       "/velks/a/action", "command=upgrade&index_end=2&index_start=1&upgrade_version=0"},
      {"Log window",
       [](const Client& c) {
         // Version 3 is passed but must not show up in the URL, because only the following form
         // uses it. The reverse holds in the next case, where "f" and "t" are dropped.
         return c.Log(nullptr, "a", false, 3, "201410261411P0800", "x+y:z").error();
       },
       "GET", "/v1/log?fop=a&from=201410261411P0800&to=x%2By%3Az&type=app", ""},
      {"Log follow", [](const Client& c) { return c.Log(nullptr, "a", true, 3, "f", "t").error(); },
       "GET", "/v1/realtimelog?fop=a&type=app&version=3", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One reply serves all cases, though "[]" does not match every record type. That is why the
    // call's outcome is discarded and only the request is checked.
    fake->push(reply(200, "[]"));
    // The cases share one transport; without this, requests[0] would still be the first case's
    // request.
    fake->requests.clear();
    (void)c.call(client);
    // ASSERT rather than EXPECT, since the next line indexes element 0.
    ASSERT_EQ(fake->requests.size(), 1u);
    const auto& r = fake->requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.url, "http://hub.test/v1/velk" + c.url);
    EXPECT_EQ(r.body, c.body);
    // Calls without parameters still carry the form type; parameters in
    // the query mean no content type at all.
    bool formInQuery = c.name == "RmVersion" || c.name.rfind("Log", 0) == 0;
    // The prefix test catches both Log cases. Having a query is not enough to be in this group:
    // SwitchVelkFlavor and "ImageInfo -2" have one too and are expected to carry the form type.
    EXPECT_EQ(r.header.get("Content-Type"), formInQuery ? "" : form);
  }
}

TEST_F(HubClientTest, DecodesRecordsAndKeepsMissingKeys) {
  // "extra" is an unknown key, "envs" is missing and "flavor" has no "resource"; none of these may
  // fail the decoding.
  fake->push(reply(200, R"({"velk":"a","owner":7,"acl_mode":1,"acl_list":[1,2],"quota":)"
                        R"({"max_duplication":9},"flavor":{"name":"M1C2"},"extra":true})"));
  auto info = client.Info(nullptr, "a");
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info.value().Owner, 7u);
  EXPECT_EQ(info.value().AclList, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(info.value().Quota.MaxDuplication, 9u);
  EXPECT_EQ(info.value().Flavor.Name, "M1C2");
  EXPECT_TRUE(info.value().Envs.empty());

  // 300 does not fit the 8-bit AclMode (at most 255) and must be an error, not wrap around to 44.
  fake->push(reply(200, R"({"acl_mode":300})"));
  EXPECT_FALSE(client.Info(nullptr, "a").ok());
  // A number is not converted to text for a string member.
  fake->push(reply(200, R"({"velk":5})"));
  EXPECT_FALSE(client.Info(nullptr, "a").ok());

  fake->push(reply(200, "[]"));
  auto names = client.List(nullptr);
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names.value().empty());

  // "update_state" is left out on purpose, to see the member keep its default of false.
  fake->push(reply(200, R"({"token":"t","image_name":"i"})"));
  auto push = client.Push(nullptr, "a", "");
  ASSERT_TRUE(push.ok());
  EXPECT_FALSE(push.value().UpdateState);
  EXPECT_EQ(String(7), "unknown");
}

TEST_F(HubClientTest, LogStreamsOnlySuccess) {
  // 206 shows that success means 2xx and not just 200; the body is plain text and has no content
  // type.
  fake->push(reply(206, "partial log", ""));
  auto body = client.Log(nullptr, "a", false, 0, "f", "t");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(http::readAll(*body.value()).value(), "partial log");

  // The error's text comes from the "error" key of the JSON body, not from the status.
  fake->push(reply(404, R"({"error":"uapp not found"})"));
  auto failed = client.Log(nullptr, "a", false, 0, "f", "t");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "uapp not found");
}

}  // namespace
}  // namespace hub
