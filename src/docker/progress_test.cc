/*
 * Runs the progress renderer over a table of daemon streams and checks three things per case: the
 * text written, the text of the returned error, and that the body was left open. The table's
 * streams go through a fake body that hands out its bytes and can then fail, while the last test
 * takes the overload for bytes already in memory. Lines rendered before an error stay in the
 * output, so a failing case may expect both.
 */
#include "docker/progress.h"

#include <sstream>

#include <gtest/gtest.h>

#include "http/fake_transport.h"
#include "util/output.h"

namespace docker {
namespace {

struct ProgressCase {
  const char* name;
  std::string stream;
  util::Error readError;  ///< after the stream's bytes
  std::string out;
  std::string error;  ///< "" = none
};

TEST(ProgressTest, RendersOneLinePerStatusAndStopsAtErrors) {
  // Five messages give four lines: the closing "aux" message writes nothing, and "progressDetail"
  // is ignored in favour of the ready-made "progress" text.
  const std::string dockerd =
      "{\"status\":\"The push refers to repository [127.0.0.1:5000/ns/app]\"}\r\n"
      "{\"status\":\"Preparing\",\"progressDetail\":{},\"id\":\"dff611b768ee\"}\r\n"
      "{\"status\":\"Pushing\",\"progressDetail\":{\"current\":512,\"total\":6},"
      "\"progress\":\"[==>  ]     512B\",\"id\":\"dff611b768ee\"}\r\n"
      "{\"status\":\"v1: digest: sha256:8dd6 size: 523\"}\r\n"
      "{\"progressDetail\":{},\"aux\":{\"Tag\":\"v1\",\"Digest\":\"sha256:8dd6\",\"Size\":523}}"
      "\r\n";
  const std::string lines =
      "The push refers to repository [127.0.0.1:5000/ns/app]\n"
      "dff611b768ee: Preparing\n"
      "dff611b768ee: Pushing [==>  ]     512B\n"
      "v1: digest: sha256:8dd6 size: 523\n";
  // In the case with braces inside strings, counting the first "}" as nesting would end the
  // message early and make it malformed. The size case sends 11 bytes of opening, 1048576 of "x"
  // and 2 of closing; the splitter refuses the first byte past 1048576, so nothing is parsed or
  // written.
  const ProgressCase cases[] = {
      {"dockerd push", dockerd, {}, lines, ""},
      {"empty stream", "", {}, "", ""},
      {"no separators, braces and quotes inside strings",
       R"({"status":"a } { \" \\"}{"status":"b"})",
       {},
       "a } { \" \\\nb\n",
       ""},
      {"stream message as it is",
       R"({"stream":"Step 1/2\n"}{"id":"x","stream":"y"})",
       {},
       "Step 1/2\nx: y",
       ""},
      {"nothing to show", R"({"progressDetail":{}} {"status":""})", {}, "", ""},
      {"errorDetail wins over error",
       "{\"status\":\"The push refers to repository [127.0.0.1:5000/ns/app]\"}\r\n"
       R"({"errorDetail":{"message":"unauthorized: authentication required"},)"
       R"("error":"unauthorized"}{"status":"after"})",
       {},
       "The push refers to repository [127.0.0.1:5000/ns/app]\n",
       "unauthorized: authentication required"},
      {"error alone",
       R"({"error":"no basic auth credentials"})",
       {},
       "",
       "no basic auth credentials"},
      {"errorDetail without message",
       R"({"errorDetail":{"code":7},"error":"seven"})",
       {},
       "",
       "seven"},
      {"errorDetail with nothing",
       R"({"errorDetail":{}})",
       {},
       "",
       "unknown error from the Docker daemon"},
      {"ends inside a message", R"({"status":"a"}{"status":"b)", {}, "a\n", "unexpected EOF"},
      {"not an object",
       R"({"status":"a"} [1])",
       {},
       "a\n",
       "malformed progress message from the Docker daemon"},
      {"not JSON inside braces",
       R"({"status":})",
       {},
       "",
       "malformed progress message from the Docker daemon"},
      {"read error", R"({"status":"a"})", util::Error::plain("context canceled"), "a\n",
       "context canceled"},
      {"message over 1 MiB",
       "{\"status\":\"" + std::string(1 << 20, 'x') + "\"}",
       {},
       "",
       "progress message from the Docker daemon over 1 MiB"},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the fake body, so the test can read the close count from outside it.
    auto state = std::make_shared<http::testing::BodyState>();
    http::testing::FakeBody body(c.stream, c.readError, state);
    util::StringOutput out;
    util::Error err = renderJsonMessages(body, out);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.text(), c.error);
    // Closing stays with the caller on success and on failure alike.
    EXPECT_EQ(state->closes, 0);
  }
}

// The overload wraps the bytes in a string body and calls the stream one, so a single message is
// enough here.
TEST(ProgressTest, InMemoryEntryMatchesTheStreamOne) {
  util::StringOutput out;
  EXPECT_EQ(renderJsonMessages(std::string_view(R"({"id":"l","status":"Pushed"})"), out).text(),
            "");
  EXPECT_EQ(out.str(), "l: Pushed\n");
}

}  // namespace
}  // namespace docker
