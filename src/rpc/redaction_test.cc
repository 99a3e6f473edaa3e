/*
 * Pins the exact output of the redaction functions for header lines, URLs and request lines, using
 * tables of input and expected text. The tables mix inputs that hold a secret with inputs that
 * must come back unchanged, so hiding too much fails just as hiding too little does. The checks
 * use EXPECT, so one wrong row does not stop the rows after it.
 */
#include "rpc/redaction.h"

#include <gtest/gtest.h>

namespace rpc {
namespace {

struct RedactionCase {
  const char* in;
  const char* want;
};

// The header name is matched in either case and kept as written, as is the spacing after the
// colon: "authorization:Bearer at-1" becomes "authorization:[REDACTED]", with no space added. The
// whole value goes, including a scheme word such as Basic and the "; HttpOnly" after a cookie. A
// value that is empty or only blanks gets no mark.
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
           // No value, no colon: nothing to hide.
           RedactionCase{"Authorization:", "Authorization:"},
           RedactionCase{"Authorization:  ", "Authorization:  "},
           RedactionCase{"not a header", "not a header"},
       }) {
    // Puts the input into a failure message; without it, a failure would not say which row it came
    // from when the outputs look alike.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactHeaderLine(c.in), c.want);
  }
}

// Only the value of a secret parameter is replaced, while names, order, separators and the
// fragment survive. "/l?token=" gets the mark although its value is empty, but a bare "token"
// without "=" stays. Userinfo is replaced as a whole, with or without a password, and the `next`
// row pins that an "@" inside the query is not taken for its end.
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
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactUrlSecrets(c.in), c.want);
  }
}

// Only the target between the method and the version is rewritten. The last row has no version, so
// its target runs to the end of the line.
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
}  // namespace rpc
