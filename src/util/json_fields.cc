#include "util/json_fields.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>

#include "util/ascii.h"

namespace util {
namespace {

// The library's messages start with "[json.exception.parse_error.101] ";
// callers see only the reason. The "; last read: '...'" tail quotes the
// input, which may be a secret (a saved key, a token), so it is dropped. Running out of input reads
// the same whatever value was cut short, as the tool's users know it from other JSON readers.
Error parseFailure(const nlohmann::json::exception& e) {
  std::string msg = e.what();
  if (msg.find("unexpected end of input") != std::string::npos ||
      msg.find("missing closing quote") != std::string::npos) {
    return Error::plain("unexpected end of JSON input");
  }
  if (msg.rfind("[json.exception.", 0) == 0) {
    size_t close = msg.find("] ");
    if (close != std::string::npos) {
      msg.erase(0, close + 2);
    }
  }
  return Error::plain(msg.substr(0, msg.find("; last read")));
}

std::string literal(const nlohmann::json& v) { return "number " + v.dump(); }

}  // namespace

Result<nlohmann::json> parseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return parseFailure(e);
  }
}

namespace {

// The parser's view of the input: one piece at a time, read on demand. A
// read error ends the input and is kept, to be reported instead of the
// parse error it causes.
class PieceReader {
 public:
  explicit PieceReader(const ReadSome& read) : read_(read) {}

  bool atEnd() {
    if (pos_ < len_) {
      return false;
    }
    if (done_) {
      return true;
    }
    Result<size_t> n = read_(buf_, sizeof buf_);
    if (!n.ok()) {
      err_ = n.error();
    }
    pos_ = 0;
    len_ = n.ok() ? n.value() : 0;
    done_ = len_ == 0;
    return done_;
  }
  const char& current() const { return buf_[pos_]; }
  void advance() { ++pos_; }
  const Error& error() const { return err_; }

 private:
  const ReadSome& read_;
  char buf_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool done_ = false;
  Error err_;
};

// An input iterator over a PieceReader; the default one is the end.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PieceIterator() = default;
  explicit PieceIterator(PieceReader* r) : r_(r) {}
  reference operator*() const { return r_->current(); }
  PieceIterator& operator++() {
    r_->advance();
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator old = *this;
    r_->advance();
    return old;
  }
  bool operator==(const PieceIterator& o) const { return ended() == o.ended(); }

 private:
  bool ended() const { return r_ == nullptr || r_->atEnd(); }
  PieceReader* r_ = nullptr;
};

}  // namespace

Result<nlohmann::json> readJsonValue(const ReadSome& read) {
  // Not parse(): that insists on the end of the input after the value.
  auto reader = std::make_unique<PieceReader>(read);
  try {
    nlohmann::json v;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom(v, true);
    nlohmann::json::sax_parse(PieceIterator(reader.get()), PieceIterator(), &dom,
                              nlohmann::json::input_format_t::json, /*strict=*/false);
    if (reader->error()) {
      return reader->error();
    }
    return v;
  } catch (const nlohmann::json::exception& e) {
    if (reader->error()) {
      return reader->error();
    }
    return parseFailure(e);
  }
}

const nlohmann::json* findMember(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) {
    return nullptr;
  }
  auto exact = obj.find(key);
  if (exact != obj.end()) {
    return &*exact;
  }
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), key)) {
      return &*it;
    }
  }
  return nullptr;
}

Error getFieldWith(const nlohmann::json& obj, std::string_view key,
                   const std::function<Error(const nlohmann::json&)>& decode) {
  if (!obj.is_object() && !obj.is_null()) {
    return json_detail::mismatch(json_detail::kindOf(obj), {}, "object");
  }
  const nlohmann::json* m = findMember(obj, key);
  return m == nullptr || m->is_null() ? Error() : decode(*m);
}

namespace json_detail {

Error mismatch(std::string_view kind, std::string_view field, const std::string& type) {
  std::string msg = "json: cannot decode " + std::string(kind) + " into ";
  if (field.empty()) {
    msg += "value";
  } else {
    msg += "field \"" + std::string(field) + "\"";
  }
  return Error::plain(msg + " of type " + type);
}

std::string kindOf(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::null:
      return "null";
    default:
      return "value";
  }
}

Error toSigned(const nlohmann::json& v, int64_t lo, int64_t hi, int64_t& out,
               std::string_view field, const std::string& type) {
  if (!v.is_number()) {
    return mismatch(kindOf(v), field, type);
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) {
      return mismatch(literal(v), field, type);
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) {
      return mismatch(literal(v), field, type);
    }
    out = n;
    return {};
  }
  // A number written with a fraction or an exponent never fills an integer.
  return mismatch(literal(v), field, type);
}

Error toUnsigned(const nlohmann::json& v, uint64_t hi, uint64_t& out, std::string_view field,
                 const std::string& type) {
  if (!v.is_number()) {
    return mismatch(kindOf(v), field, type);
  }
  if (v.is_number_unsigned() && v.get<uint64_t>() <= hi) {
    out = v.get<uint64_t>();
    return {};
  }
  return mismatch(literal(v), field, type);
}

}  // namespace json_detail
}  // namespace util
