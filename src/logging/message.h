#pragma once
// How log messages are built from operands of any type that has a text: the
// plain join, the spaced join with newline, and printf-style formatting.
// Operands are captured by reference and turned into text only when a line
// is really produced.

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace logging {

/// One operand of a message, type-erased; it refers to the caller's object
/// and must not outlive the expression that made it.
struct Value {
  enum class Kind { Signed, Unsigned, Float, Char, Bool, Pointer, String, Other };
  Kind kind = Kind::Other;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  const void* p = nullptr;                    ///< Pointer: the pointer; Other: the object
  std::string_view s;                         ///< String: the text
  std::string (*put)(const void*) = nullptr;  ///< Other: the object's text
};

/// Captures `v` as a `Value`. Strings are anything convertible to a
/// string_view; other types need a `toText(const T&)` returning their text,
/// found by argument-dependent lookup.
template <class T>
Value toValue(const T& v) {
  Value r;
  if constexpr (std::is_null_pointer_v<T>) {
    r.kind = Value::Kind::Pointer;
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, std::string_view>) {
    r.kind = Value::Kind::String;
    r.s = v != nullptr ? std::string_view(v) : std::string_view("(null)");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    r.kind = Value::Kind::String;
    r.s = std::string_view(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    r.kind = Value::Kind::Bool;
    r.i = v ? 1 : 0;
  } else if constexpr (std::is_same_v<T, char>) {
    r.kind = Value::Kind::Char;
    r.i = v;
  } else if constexpr (std::is_enum_v<T>) {
    return toValue(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::signed_integral<T>) {
    r.kind = Value::Kind::Signed;
    r.i = v;
  } else if constexpr (std::unsigned_integral<T>) {
    r.kind = Value::Kind::Unsigned;
    r.u = v;
  } else if constexpr (std::floating_point<T>) {
    r.kind = Value::Kind::Float;
    r.d = static_cast<double>(v);
  } else if constexpr (std::is_pointer_v<T>) {
    r.kind = Value::Kind::Pointer;
    r.p = static_cast<const void*>(v);
  } else {
    r.p = &v;
    r.put = [](const void* obj) -> std::string { return toText(*static_cast<const T*>(obj)); };
  }
  return r;
}

/// The shortest text that reads back as `d`, plain ("0.001", "1500") or
/// with an exponent ("1e+21", "1.5e-07"), whichever is shorter; "inf",
/// "nan" with their signs. The same text as std::to_chars(d).
std::string shortestText(double d);

/// The value's default text: strings as they are, bool as "true"/"false",
/// a char as itself, numbers in decimal, pointers in hexadecimal.
std::string text(const Value& v);

/// Concatenation of the operands' texts with one space between two adjacent
/// operands of which neither is a string.
std::string plainJoin(std::span<const Value> operands);

/// The operands' texts separated by single spaces, ending with a newline.
std::string spacedJoin(std::span<const Value> operands);

/// `format` with printf conversions (flags, width, precision; length
/// modifiers are accepted and ignored) filled from `args` by their types,
/// so a mismatch never reads the wrong type: %d %i %u %o %x %X %c take
/// integers, %e %f %g %a take numbers, %p takes pointers, %s and %v take
/// anything as its default text. A mismatched operand is written as
/// "%!<verb>(<text>)", a missing one as "%!<verb>(MISSING)", left-over ones
/// as "%!(EXTRA <text>, ...)".
std::string formatValues(std::string_view format, std::span<const Value> args);

/// `formatValues` over operands of any type.
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const Value values[sizeof...(Args) + 1] = {toValue(args)..., Value{}};
  return formatValues(fmt, std::span<const Value>(values, sizeof...(Args)));
}

}  // namespace logging
