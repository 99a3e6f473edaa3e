#pragma once
// Decoding JSON values into records, key by key. The rules: a record's value
// must be an object (null decodes to nothing); unknown keys are ignored;
// missing keys and null values leave the field as it was; a key matches its
// member exactly or, failing that, ignoring ASCII case; a value of the wrong
// kind, or a number that does not fit an integer field, is an error naming
// the field.
//
// A record type takes part by declaring, in its own namespace,
//   util::Error fromJson(const nlohmann::json& v, Rec& out);
// which is called with an object and usually is a chain of getField calls.
// Such records then also decode as fields, list elements and map values.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace util {

/// Parses `text` as exactly one JSON value, white space around it allowed.
/// Fails with "unexpected end of JSON input" when the text ends inside (or
/// before) the value, otherwise with the parser's reason.
Result<nlohmann::json> parseJson(std::string_view text);

/// Fills `buf` with up to `n` bytes of some input and returns how many; 0
/// at its end.
using ReadSome = std::function<Result<size_t>(char* buf, size_t n)>;

/// Reads one JSON value from `read`, asking for more only while the value
/// is not complete, and ignores what follows it in the last piece read.
/// Fails with `read`'s error, otherwise as parseJson.
Result<nlohmann::json> readJsonValue(const ReadSome& read);

/// The member `key` of `obj`: the exact match, else the first member whose
/// name equals `key` ignoring ASCII case; nullptr when there is none or `obj`
/// is not an object.
const nlohmann::json* findMember(const nlohmann::json& obj, std::string_view key);

namespace json_detail {

template <class T>
concept Record = requires(const nlohmann::json& v, T& t) {
  { fromJson(v, t) } -> std::same_as<Error>;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

template <class T>
struct TypeName;

/// "cannot decode <kind> into field "<field>" of type <type>", or "into value
/// of type <type>" when `field` is empty.
Error mismatch(std::string_view kind, std::string_view field, const std::string& type);
/// The JSON kind of `v` as the error texts name it: "string", "number", ...
std::string kindOf(const nlohmann::json& v);
/// Checks `v` (a number) against [lo, hi] and stores it; `type` for errors.
Error toSigned(const nlohmann::json& v, int64_t lo, int64_t hi, int64_t& out,
               std::string_view field, const std::string& type);
Error toUnsigned(const nlohmann::json& v, uint64_t hi, uint64_t& out, std::string_view field,
                 const std::string& type);

template <class T>
std::string typeName() {
  if constexpr (std::same_as<T, std::string>) {
    return "string";
  } else if constexpr (std::same_as<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::floating_point<T>) {
    return "float" + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::same_as<T, nlohmann::json>) {
    return "any";
  } else {
    return TypeName<T>::get();
  }
}

template <class T>
struct TypeName<std::vector<T>> {
  static std::string get() { return "[]" + typeName<T>(); }
};
template <class T>
struct TypeName<std::map<std::string, T>> {
  static std::string get() { return "map[string]" + typeName<T>(); }
};
template <Record T>
struct TypeName<T> {
  static std::string get() { return "object"; }
};

template <class T>
Error decodeValue(const nlohmann::json& v, T& out, std::string_view field);

template <class T>
Error decodeVector(const nlohmann::json& v, std::vector<T>& out, std::string_view field) {
  if (!v.is_array()) {
    return mismatch(kindOf(v), field, typeName<std::vector<T>>());
  }
  std::vector<T> items(v.size());
  Error err;
  for (size_t i = 0; i < v.size() && !err; ++i) {
    err = decodeValue(v[i], items[i], field);
  }
  out = std::move(items);
  return err;
}

template <class T>
Error decodeMap(const nlohmann::json& v, std::map<std::string, T>& out, std::string_view field) {
  if (!v.is_object()) {
    return mismatch(kindOf(v), field, typeName<std::map<std::string, T>>());
  }
  // Entries are added to what the map already holds.
  for (const auto& [k, item] : v.items()) {
    if (Error err = decodeValue(item, out[k], field)) {
      return err;
    }
  }
  return {};
}

template <class T>
Error decodeContainer(const nlohmann::json& v, std::vector<T>& out, std::string_view field) {
  return decodeVector(v, out, field);
}
template <class T>
Error decodeContainer(const nlohmann::json& v, std::map<std::string, T>& out,
                      std::string_view field) {
  return decodeMap(v, out, field);
}

template <class T>
Error decodeValue(const nlohmann::json& v, T& out, std::string_view field) {
  if (v.is_null()) {
    return {};
  }
  if constexpr (std::same_as<T, nlohmann::json>) {
    out = v;
    return {};
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) {
      return mismatch(kindOf(v), field, typeName<T>());
    }
    out = v.template get_ref<const std::string&>();
    return {};
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) {
      return mismatch(kindOf(v), field, typeName<T>());
    }
    out = v.template get<bool>();
    return {};
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      int64_t n = 0;
      Error err = toSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), n,
                           field, typeName<T>());
      if (!err) {
        out = static_cast<T>(n);
      }
      return err;
    } else {
      uint64_t n = 0;
      Error err = toUnsigned(v, std::numeric_limits<T>::max(), n, field, typeName<T>());
      if (!err) {
        out = static_cast<T>(n);
      }
      return err;
    }
  } else if constexpr (std::floating_point<T>) {
    if (!v.is_number()) {
      return mismatch(kindOf(v), field, typeName<T>());
    }
    out = v.template get<T>();
    return {};
  } else if constexpr (Record<T>) {
    if (!v.is_object()) {
      return mismatch(kindOf(v), field, typeName<T>());
    }
    return fromJson(v, out);
  } else {
    return decodeContainer(v, out, field);
  }
}

}  // namespace json_detail

/// Decodes `v` into `out` (a string, bool, integer, floating point number,
/// nlohmann::json, std::vector or std::map<std::string, ...> of these, or a
/// record with fromJson). Null leaves `out` unchanged. Fails with e.g.
/// `json: cannot decode array into value of type string`.
template <class T>
Error decodeJson(const nlohmann::json& v, T& out) {
  return json_detail::decodeValue(v, out, {});
}

/// Decodes the member `key` of the object `obj` into `out` as decodeJson
/// does; a missing member or null leaves `out` unchanged. Fails with e.g.
/// `json: cannot decode string into field "acl_mode" of type uint8`, or
/// `json: cannot decode number 300 into field "acl_mode" of type uint8`.
/// A null `obj` decodes nothing; any other non-object fails.
template <class T>
Error getField(const nlohmann::json& obj, std::string_view key, T& out) {
  if (!obj.is_object() && !obj.is_null()) {
    return json_detail::mismatch(json_detail::kindOf(obj), {}, "object");
  }
  const nlohmann::json* m = findMember(obj, key);
  return m == nullptr ? Error() : json_detail::decodeValue(*m, out, key);
}

/// Hands the member `key` of `obj` to `decode` unless it is missing or null.
Error getFieldWith(const nlohmann::json& obj, std::string_view key,
                   const std::function<Error(const nlohmann::json&)>& decode);

}  // namespace util
