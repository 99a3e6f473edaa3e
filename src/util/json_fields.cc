#include "util/json_fields.h"

#include <algorithm>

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

Result<nlohmann::json> readJsonValue(std::istream& in) {
  try {
    nlohmann::json v;
    in >> v;
    return v;
  } catch (const nlohmann::json::exception& e) {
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
