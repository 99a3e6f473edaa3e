#include "docker/progress.h"

#include <string>

#include <nlohmann/json.hpp>

#include "http/body.h"

namespace docker {
namespace {

constexpr size_t kMaxMessage = 1 << 20;

// Cuts the byte stream into top-level JSON objects without parsing them:
// it only follows nesting and strings, so a message split across reads is
// put back together and a message never has to be held twice.
class Splitter {
 public:
  /// Feeds one byte; true when it completed a message, now in message().
  /// Fails on a byte outside an object that is not blank, and on a message
  /// over kMaxMessage.
  util::Result<bool> feed(char c) {
    if (depth_ == 0) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        return false;
      }
      if (c != '{') {
        return util::Error::plain("malformed progress message from the Docker daemon");
      }
      msg_.clear();
    }
    if (msg_.size() >= kMaxMessage) {
      return util::Error::plain("progress message from the Docker daemon over 1 MiB");
    }
    msg_ += c;
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return false;
    }
    switch (c) {
      case '"':
        inString_ = true;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        --depth_;
        break;
      default:
        break;
    }
    return depth_ == 0;
  }
  bool inMessage() const { return depth_ != 0; }
  const std::string& message() const { return msg_; }

 private:
  std::string msg_;
  long depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

std::string stringAt(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One message: its error, or its line on `out`.
util::Error render(const std::string& text, util::Output& out) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    // The parser's own text would quote the daemon's bytes.
    return util::Error::plain("malformed progress message from the Docker daemon");
  }
  auto detail = j.find("errorDetail");
  bool hasDetail = detail != j.end() && detail->is_object();
  std::string error = stringAt(j, "error");
  if (hasDetail || !error.empty()) {
    std::string detailText = hasDetail ? stringAt(*detail, "message") : std::string();
    if (!detailText.empty()) {
      return util::Error::plain(detailText);
    }
    return util::Error::plain(error.empty() ? "unknown error from the Docker daemon" : error);
  }
  if (j.contains("aux")) {
    return {};
  }
  std::string id = stringAt(j, "id");
  std::string prefix = id.empty() ? std::string() : id + ": ";
  std::string stream = stringAt(j, "stream");
  if (!stream.empty()) {
    out << prefix << stream;
    return {};
  }
  std::string status = stringAt(j, "status");
  std::string progress = stringAt(j, "progress");
  if (status.empty() && progress.empty() && id.empty()) {
    return {};
  }
  out << prefix << status;
  if (!progress.empty()) {
    out << ' ' << progress;
  }
  out << '\n';
  return {};
}

}  // namespace

util::Error renderJsonMessages(http::Body& in, util::Output& out) {
  Splitter split;
  char buf[16384];
  for (;;) {
    util::Result<size_t> n = in.read(buf, sizeof buf);
    if (!n.ok()) {
      out.flush();
      return n.error();
    }
    if (n.value() == 0) {
      out.flush();
      if (split.inMessage()) {
        return util::Error::plain("unexpected EOF");
      }
      return {};
    }
    for (size_t i = 0; i < n.value(); ++i) {
      util::Result<bool> done = split.feed(buf[i]);
      if (!done.ok()) {
        out.flush();
        return done.error();
      }
      if (done.value()) {
        if (util::Error err = render(split.message(), out)) {
          out.flush();
          return err;
        }
      }
    }
    // Each batch shows as soon as it arrives: a push can be silent for long.
    out.flush();
  }
}

util::Error renderJsonMessages(std::string_view in, util::Output& out) {
  std::unique_ptr<http::Body> body = http::stringBody(std::string(in));
  return renderJsonMessages(*body, out);
}

}  // namespace docker
