#include "http/redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace http {
namespace {

struct RedactionCase {
  const char* in;
  const char* want;
};

TEST(Redaction, HeaderLines) {
  for (const RedactionCase& c : {
           RedactionCase{"Authorization: Vexa AK:c2lnbmF0dXJl", "Authorization: [REDACTED]"},
           RedactionCase{"authorization:Bearer at-1", "authorization:[REDACTED]"},
           RedactionCase{"Proxy-Authorization: Basic dTpw", "Proxy-Authorization: [REDACTED]"},
           RedactionCase{"X-Registry-Auth: eyJwYXNzd29yZCI6InAifQ==",
                         "X-Registry-Auth: [REDACTED]"},
           RedactionCase{"Cookie: s=1", "Cookie: [REDACTED]"},
           RedactionCase{"Set-Cookie: s=1; HttpOnly", "Set-Cookie: [REDACTED]"},
           RedactionCase{"X-Auth-Token: t", "X-Auth-Token: [REDACTED]"},
           RedactionCase{"X-Api-Key: k", "X-Api-Key: [REDACTED]"},
           RedactionCase{"X-Client-Secret: s", "X-Client-Secret: [REDACTED]"},
           RedactionCase{"X-Password: p", "X-Password: [REDACTED]"},
           // Names the tool and its peers send in the clear stay as they are.
           RedactionCase{"X-Reqid: abc", "X-Reqid: abc"},
           RedactionCase{"Content-Type: application/json", "Content-Type: application/json"},
           RedactionCase{"User-Agent: zvelkctl/4.2", "User-Agent: zvelkctl/4.2"},
           RedactionCase{"Host: hub.example", "Host: hub.example"},
           // A redirect's target: its query and userinfo.
           RedactionCase{"Location: https://s.example/log?e=1&token=AK:sig",
                         "Location: https://s.example/log?e=1&token=[REDACTED]"},
           RedactionCase{"location: /x?Signature=s&a=1", "location: /x?Signature=[REDACTED]&a=1"},
           RedactionCase{"Content-Location: http://u:p@h/x",
                         "Content-Location: http://[REDACTED]@h/x"},
           RedactionCase{"Location: //user:pass@host/path", "Location: //[REDACTED]@host/path"},
           // No value, no colon: nothing to hide.
           RedactionCase{"Authorization:", "Authorization:"},
           RedactionCase{"Authorization:  ", "Authorization:  "},
           RedactionCase{"not a header", "not a header"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactHeaderLine(c.in), c.want);
  }
}

TEST(Redaction, Urls) {
  for (const RedactionCase& c : {
           RedactionCase{"/v1/velk/velks", "/v1/velk/velks"},
           RedactionCase{"/v1/velk/velks/a?version=2", "/v1/velk/velks/a?version=2"},
           RedactionCase{"/zvelkctl-linux-386?stat", "/zvelkctl-linux-386?stat"},
           RedactionCase{"/l?token=t1&e=5", "/l?token=[REDACTED]&e=5"},
           RedactionCase{"/l?e=5&access_token=t&refresh_token=r",
                         "/l?e=5&access_token=[REDACTED]&refresh_token=[REDACTED]"},
           RedactionCase{"/l?password=p&client_secret=s&AccessKeyId=k",
                         "/l?password=[REDACTED]&client_secret=[REDACTED]&AccessKeyId=[REDACTED]"},
           RedactionCase{"/l?token=", "/l?token=[REDACTED]"},
           RedactionCase{"/l?token=t#frag", "/l?token=[REDACTED]#frag"},
           RedactionCase{"/l?a=1&&token", "/l?a=1&&token"},
           RedactionCase{"https://u:pw@h.example:8443/p?sig=x",
                         "https://[REDACTED]@h.example:8443/p?sig=[REDACTED]"},
           RedactionCase{"http://h/p?next=http://u:pw@x/", "http://h/p?next=http://u:pw@x/"},
           RedactionCase{"http://h@x/", "http://[REDACTED]@x/"},
           // Scheme-relative: the authority is the client's all the same.
           RedactionCase{"//u:pw@h.example/x?a=1", "//[REDACTED]@h.example/x?a=1"},
           RedactionCase{"//u:pw@h.example", "//[REDACTED]@h.example"},
           RedactionCase{"//h.example/x?token=t", "//h.example/x?token=[REDACTED]"},
           RedactionCase{"/x//u:pw@h/", "/x//u:pw@h/"},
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
  for (const RedactionCase& c : {
           RedactionCase{"GET /l?token=t HTTP/1.1", "GET /l?token=[REDACTED] HTTP/1.1"},
           RedactionCase{"GET http://u:p@h/l HTTP/1.1", "GET http://[REDACTED]@h/l HTTP/1.1"},
           RedactionCase{"CONNECT h.example:443 HTTP/1.1", "CONNECT h.example:443 HTTP/1.1"},
           RedactionCase{"POST /velks HTTP/2", "POST /velks HTTP/2"},
           RedactionCase{"GET /l?key=k", "GET /l?key=[REDACTED]"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactRequestLine(c.in), c.want);
  }
}

}  // namespace
}  // namespace http
