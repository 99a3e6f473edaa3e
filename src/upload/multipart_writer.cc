/*
 * Builds the in-memory text of a multipart form around a random boundary. Each part begins by
 * ending the one before it, so parts are simply written in order, and the trailer is returned
 * apart from the buffer because the last part's content may be sent from elsewhere.
 */
#include "upload/multipart_writer.h"

#include <exception>
#include <random>

namespace upload {

util::Result<MultipartWriter> MultipartWriter::create() {
  static const char kHex[] = "0123456789abcdef";
  std::string b;
  try {
    std::random_device rd("/dev/urandom");
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 30; ++i) {
      int v = byte(rd);
      // Each byte gives two digits, high half first: 167 is 0xa7 and becomes "a7", so 30 bytes
      // make 60 digits.
      b += kHex[v >> 4];
      b += kHex[v & 15];
    }
  } catch (const std::exception& e) {
    return util::Error::plain(std::string("multipart: cannot read random boundary: ") + e.what());
  }
  return MultipartWriter(std::move(b));
}

std::string MultipartWriter::formDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

void MultipartWriter::createPart(const std::vector<std::pair<std::string, std::string>>& header) {
  // The first delimiter has no CRLF before it; later ones end the previous
  // part's body.
  buf_ += started_ ? "\r\n--" : "--";
  buf_ += boundary_ + "\r\n";
  started_ = true;
  for (const auto& [name, value] : header) {
    buf_ += name + ": " + value + "\r\n";
  }
  // The empty line ends the header; without it the body would be read as more header fields.
  buf_ += "\r\n";
}

void MultipartWriter::writeField(const std::string& name, const std::string& value) {
  createPart({{"Content-Disposition", "form-data; name=\"" + headerParam(name) + "\""}});
  buf_ += value;
}

std::string MultipartWriter::trailer() const { return "\r\n--" + boundary_ + "--\r\n"; }

std::string escapeQuotes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string headerParam(const std::string& s) {
  std::string out;
  // The order of the two steps does not matter: escaping adds only backslashes, and the percent
  // forms hold neither quotes nor backslashes.
  for (char c : escapeQuotes(s)) {
    if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace upload
