#include "rpc/redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rpc {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(Redaction, HeaderLines) {
  for (const Case& c : {
           Case{"Authorization: Vexa AK:c2lnbmF0dXJl", "Authorization: [REDACTED]"},
           Case{"authorization:Bearer at-1", "authorization:[REDACTED]"},
           Case{"Proxy-Authorization: Basic dTpw", "Proxy-Authorization: [REDACTED]"},
           Case{"X-Registry-Auth: eyJwYXNzd29yZCI6InAifQ==", "X-Registry-Auth: [REDACTED]"},
           Case{"Cookie: s=1", "Cookie: [REDACTED]"},
           Case{"Set-Cookie: s=1; HttpOnly", "Set-Cookie: [REDACTED]"},
           Case{"X-Auth-Token: t", "X-Auth-Token: [REDACTED]"},
           Case{"X-Api-Key: k", "X-Api-Key: [REDACTED]"},
           Case{"X-Client-Secret: s", "X-Client-Secret: [REDACTED]"},
           Case{"X-Password: p", "X-Password: [REDACTED]"},
           // Names the tool and its peers send in the clear stay as they are.
           Case{"X-Reqid: abc", "X-Reqid: abc"},
           Case{"Content-Type: application/json", "Content-Type: application/json"},
           Case{"User-Agent: zvelkctl/4.2", "User-Agent: zvelkctl/4.2"},
           Case{"Host: hub.example", "Host: hub.example"},
           // A redirect's target: its query and userinfo.
           Case{"Location: https://s.example/log?e=1&token=AK:sig",
                "Location: https://s.example/log?e=1&token=[REDACTED]"},
           Case{"location: /x?Signature=s&a=1", "location: /x?Signature=[REDACTED]&a=1"},
           Case{"Content-Location: http://u:p@h/x", "Content-Location: http://[REDACTED]@h/x"},
           Case{"Location: //user:pass@host/path", "Location: //[REDACTED]@host/path"},
           // No value, no colon: nothing to hide.
           Case{"Authorization:", "Authorization:"},
           Case{"Authorization:  ", "Authorization:  "},
           Case{"not a header", "not a header"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactHeaderLine(c.in), c.want);
  }
}

TEST(Redaction, Urls) {
  for (const Case& c : {
           Case{"/v1/velk/velks", "/v1/velk/velks"},
           Case{"/v1/velk/velks/a?version=2", "/v1/velk/velks/a?version=2"},
           Case{"/zvelkctl-linux-386?stat", "/zvelkctl-linux-386?stat"},
           Case{"/l?token=t1&e=5", "/l?token=[REDACTED]&e=5"},
           Case{"/l?e=5&access_token=t&refresh_token=r",
                "/l?e=5&access_token=[REDACTED]&refresh_token=[REDACTED]"},
           Case{"/l?password=p&client_secret=s&AccessKeyId=k",
                "/l?password=[REDACTED]&client_secret=[REDACTED]&AccessKeyId=[REDACTED]"},
           Case{"/l?token=", "/l?token=[REDACTED]"},
           Case{"/l?token=t#frag", "/l?token=[REDACTED]#frag"},
           Case{"/l?a=1&&token", "/l?a=1&&token"},
           Case{"https://u:pw@h.example:8443/p?sig=x",
                "https://[REDACTED]@h.example:8443/p?sig=[REDACTED]"},
           Case{"http://h/p?next=http://u:pw@x/", "http://h/p?next=http://u:pw@x/"},
           Case{"http://h@x/", "http://[REDACTED]@x/"},
           // Scheme-relative: the authority is the client's all the same.
           Case{"//u:pw@h.example/x?a=1", "//[REDACTED]@h.example/x?a=1"},
           Case{"//u:pw@h.example", "//[REDACTED]@h.example"},
           Case{"//h.example/x?token=t", "//h.example/x?token=[REDACTED]"},
           Case{"/x//u:pw@h/", "/x//u:pw@h/"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactUrlSecrets(c.in), c.want);
  }
}

TEST(Redaction, FoldedLinesHideAsTheFieldTheyContinue) {
  struct Block {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  for (const Block& b : {
           Block{
               {"Set-Cookie: a=1;", " session=s3cr3t", "\t\tpath=/", "X-Note: n", " folded"},
               {"Set-Cookie: [REDACTED]", " [REDACTED]", "\t\t[REDACTED]", "X-Note: n", " folded"}},
           // A secret header whose whole value is folded.
           Block{{"Authorization:", "  Bearer at-1", "Host: h"},
                 {"Authorization:", "  [REDACTED]", "Host: h"}},
           Block{{"Location: http://h/x?a=1&", " token=t", "  "},
                 {"Location: http://h/x?a=1&", " [REDACTED]", "  "}},
           Block{{"X-Api-Key: k", "not a header", " after"},
                 {"X-Api-Key: [REDACTED]", "not a header", " after"}},
           // A folded line before any field continues nothing.
           Block{{" lonely", "Cookie: c"}, {" lonely", "Cookie: [REDACTED]"}},
       }) {
    SCOPED_TRACE(b.in.front());
    HeaderRedactor r;
    std::vector<std::string> got;
    for (const std::string& line : b.in) {
      got.push_back(r.line(line));
    }
    EXPECT_EQ(got, b.want);
  }
}

TEST(Redaction, RequestLines) {
  for (const Case& c : {
           Case{"GET /l?token=t HTTP/1.1", "GET /l?token=[REDACTED] HTTP/1.1"},
           Case{"GET http://u:p@h/l HTTP/1.1", "GET http://[REDACTED]@h/l HTTP/1.1"},
           Case{"CONNECT h.example:443 HTTP/1.1", "CONNECT h.example:443 HTTP/1.1"},
           Case{"POST /velks HTTP/2", "POST /velks HTTP/2"},
           Case{"GET /l?key=k", "GET /l?key=[REDACTED]"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactRequestLine(c.in), c.want);
  }
}

}  // namespace
}  // namespace rpc
