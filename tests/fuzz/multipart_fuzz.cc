// The multipart form of the upload with arbitrary token, key and field names
// and values ("<token>\0<key>\0<name>\0<value>..."): read back by a strict
// reader, the form must hold exactly the fields written, in order, and a
// file part whose header is one line per field.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "upload/multipart_writer.h"
#include "upload/put.h"

namespace {

const std::string kBoundary = "fuzzboundary0123456789";

struct Part {
  std::vector<std::string> headerLines;
  std::string body;
};

// Splits a complete body (the file part empty) into its parts.
std::vector<Part> readParts(const std::string& form) {
  const std::string first = "--" + kBoundary + "\r\n";
  const std::string delim = "\r\n--" + kBoundary;
  if (form.compare(0, first.size(), first) != 0) {
    fuzzing::fail("the form does not start with the boundary");
  }
  std::vector<Part> parts;
  size_t pos = first.size();
  for (;;) {
    size_t end = form.find(delim, pos);
    if (end == std::string::npos) {
      fuzzing::fail("a part without an end");
    }
    std::string raw = form.substr(pos, end - pos);
    size_t blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos) {
      fuzzing::fail("a part header without its empty line");
    }
    Part p;
    std::string head = raw.substr(0, blank);
    size_t start = 0;
    for (;;) {
      size_t crlf = head.find("\r\n", start);
      p.headerLines.push_back(head.substr(start, crlf - start));
      if (crlf == std::string::npos) {
        break;
      }
      start = crlf + 2;
    }
    p.body = raw.substr(blank + 4);
    parts.push_back(std::move(p));
    pos = end + delim.size();
    if (form.compare(pos, 4, "--\r\n") == 0 && pos + 4 == form.size()) {
      return parts;
    }
    if (form.compare(pos, 2, "\r\n") != 0) {
      fuzzing::fail("a boundary not followed by a line end");
    }
    pos += 2;
  }
}

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> in = fuzzing::splitNul(data, size);
  for (const std::string& s : in) {
    // A random boundary of 60 hex digits is never in the user's data.
    if (contains(s, kBoundary)) {
      return 0;
    }
  }
  const std::string token = in[0];
  const std::string key = in.size() > 1 ? in[1] : "";
  upload::PutRequest req;
  req.uptoken = token;
  req.key = key;
  for (size_t i = 2; i + 1 < in.size(); i += 2) {
    req.params[in[i]] = in[i + 1];
  }
  upload::MultipartWriter w(kBoundary);
  if (upload::writeMultipart(w, req, 0)) {
    fuzzing::fail("writeMultipart failed");
  }
  std::vector<Part> parts = readParts(w.buffer() + w.trailer());
  std::vector<std::pair<std::string, std::string>> want = {{"token", token}, {"key", key}};
  for (const auto& [name, value] : req.params) {
    want.emplace_back(name, value);
  }
  if (parts.size() != want.size() + 1) {
    fuzzing::fail("the form holds another number of parts than written");
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].headerLines.size() != 1) {
      fuzzing::fail("a part header of more than one line");
    }
    if (i < want.size() && parts[i].body != want[i].second) {
      fuzzing::fail("a field value changed");
    }
  }
  if (!parts.back().body.empty()) {
    fuzzing::fail("bytes in the file part");
  }
  return 0;
}
