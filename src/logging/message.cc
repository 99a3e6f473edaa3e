#include "logging/message.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/parse_int.h"

namespace logging {
namespace {

// Runs one printf conversion of the C library on a value whose type was
// already checked against the verb, so the call is well defined.
template <class T>
void appendC(std::string& out, const std::string& cFormat, T value) {
  char small[64];
  const int n = std::snprintf(small, sizeof small, cFormat.c_str(), value);
  if (n < 0) {
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), cFormat.c_str(), value);
  big.resize(static_cast<size_t>(n));
  out += big;
}

struct Directive {
  std::string flags;
  std::string width;
  std::string precision;  // digits after ".", empty if no "."
  bool hasPrecision = false;

  std::string c(std::string_view conversion) const {
    std::string s = "%" + flags + width;
    if (hasPrecision) {
      s += "." + precision;
    }
    s += conversion;
    return s;
  }
};

// Widths and precisions have at most kMaxDigits digits (checked when parsed).
constexpr size_t kMaxDigits = 6;

size_t number(const std::string& digits) {
  util::Result<int64_t> v = util::parseInt(digits, 0);
  return v.ok() ? static_cast<size_t>(v.value()) : 0;
}

// %s and %v by hand, so that texts holding NUL bytes stay whole.
void appendText(std::string& out, const Directive& dir, std::string_view t) {
  if (dir.hasPrecision) {
    t = t.substr(0, number(dir.precision));
  }
  const size_t width = number(dir.width);
  const size_t pad = width > t.size() ? width - t.size() : 0;
  const bool left = dir.flags.find('-') != std::string::npos;
  if (!left) {
    out.append(pad, ' ');
  }
  out += t;
  if (left) {
    out.append(pad, ' ');
  }
}

bool isInteger(const Value& v) {
  return v.kind == Value::Kind::Signed || v.kind == Value::Kind::Unsigned ||
         v.kind == Value::Kind::Char;
}

unsigned long long asUnsigned(const Value& v) {
  return v.kind == Value::Kind::Unsigned ? v.u : static_cast<unsigned long long>(v.i);
}

// False when the verb does not fit the operand's type.
bool convert(std::string& out, char verb, const Directive& dir, const Value& v) {
  switch (verb) {
    case 'd':
    case 'i':
      if (v.kind == Value::Kind::Unsigned) {
        appendC(out, dir.c("llu"), v.u);
      } else if (isInteger(v)) {
        appendC(out, dir.c("lld"), v.i);
      } else {
        return false;
      }
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!isInteger(v)) {
        return false;
      }
      appendC(out, dir.c(std::string("ll") + verb), asUnsigned(v));
      return true;
    case 'c':
      if (!isInteger(v)) {
        return false;
      }
      appendC(out, dir.c("c"), static_cast<int>(asUnsigned(v) & 0xff));
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (v.kind == Value::Kind::Float) {
        appendC(out, dir.c(std::string(1, verb)), v.d);
      } else if (v.kind == Value::Kind::Signed) {
        appendC(out, dir.c(std::string(1, verb)), static_cast<double>(v.i));
      } else if (v.kind == Value::Kind::Unsigned) {
        appendC(out, dir.c(std::string(1, verb)), static_cast<double>(v.u));
      } else {
        return false;
      }
      return true;
    case 'p':
      if (v.kind != Value::Kind::Pointer) {
        return false;
      }
      appendText(out, dir, text(v));
      return true;
    case 's':
    case 'v':
      appendText(out, dir, text(v));
      return true;
    default:
      return false;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string shortestText(double d) {
  // std::to_chars gives this text too, but its object file needs the math
  // library, and loading that library costs every start of the tool about a
  // fifth of a bare program's whole run time.
  if (std::isnan(d)) {
    return std::signbit(d) ? "-nan" : "nan";
  }
  if (std::isinf(d)) {
    return d < 0 ? "-inf" : "inf";
  }
  // The fewest significant digits that read back as `d`: printf rounds
  // correctly, so the first precision that round-trips also gives the
  // nearest such digits.
  char sci[40];
  for (int prec = 0; prec <= 16; ++prec) {
    std::snprintf(sci, sizeof sci, "%.*e", prec, d);
    if (prec == 16 || std::strtod(sci, nullptr) == d) {
      break;
    }
  }
  // sci is "[-]d[.ddd]e(+|-)xx".
  std::string_view all(sci);
  const bool negative = all.front() == '-';
  if (negative) {
    all.remove_prefix(1);
  }
  const size_t e = all.find('e');
  std::string digits(all.substr(0, e));
  if (digits.size() > 1) {
    digits.erase(1, 1);  // the point
  }
  const int exp = std::atoi(std::string(all.substr(e + 1)).c_str());

  std::string scientific(1, digits[0]);
  if (digits.size() > 1) {
    scientific += '.';
    scientific.append(digits, 1);
  }
  char expText[16];
  std::snprintf(expText, sizeof expText, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  scientific += expText;

  std::string fixed;
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    fixed = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (exp + 1 >= n) {
    // A whole number prints with all its digits exact, not the shortest
    // digits padded with zeros; the length is the same.
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", negative ? -d : d);
    fixed = whole;
  } else {
    fixed = digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
            digits.substr(static_cast<size_t>(exp + 1));
  }
  // The shorter form; plain digits on a tie.
  const std::string& best = scientific.size() < fixed.size() ? scientific : fixed;
  return negative ? "-" + best : best;
}

std::string text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Signed:
      return std::to_string(v.i);
    case Value::Kind::Unsigned:
      return std::to_string(v.u);
    case Value::Kind::Float:
      return shortestText(v.d);
    case Value::Kind::Char:
      return std::string(1, static_cast<char>(v.i));
    case Value::Kind::Bool:
      return v.i != 0 ? "true" : "false";
    case Value::Kind::Pointer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v.p)));
      return buf;
    }
    case Value::Kind::String:
      return std::string(v.s);
    case Value::Kind::Other:
      break;
  }
  return v.put(v.p);
}

std::string plainJoin(std::span<const Value> operands) {
  std::string out;
  for (size_t i = 0; i < operands.size(); ++i) {
    if (i > 0 && operands[i - 1].kind != Value::Kind::String &&
        operands[i].kind != Value::Kind::String) {
      out += ' ';
    }
    out += text(operands[i]);
  }
  return out;
}

std::string spacedJoin(std::span<const Value> operands) {
  std::string out;
  for (size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += text(operands[i]);
  }
  out += '\n';
  return out;
}

std::string formatValues(std::string_view format, std::span<const Value> args) {
  std::string out;
  size_t next = 0;
  const size_t n = format.size();
  for (size_t i = 0; i < n; ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i < n && format[i] == '%') {
      out += '%';
      continue;
    }
    Directive dir;
    for (; i < n && std::string_view("-+ #0").find(format[i]) != std::string_view::npos; ++i) {
      dir.flags += format[i];
    }
    for (; i < n && isDigit(format[i]); ++i) {
      dir.width += format[i];
    }
    if (i < n && format[i] == '.') {
      dir.hasPrecision = true;
      for (++i; i < n && isDigit(format[i]); ++i) {
        dir.precision += format[i];
      }
    }
    // Length modifiers mean nothing here: the operand's own type decides.
    for (; i < n && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos; ++i) {
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    if (dir.width.size() > kMaxDigits || dir.precision.size() > kMaxDigits) {
      out += "%!(BADWIDTH)";
      dir.width.clear();
      dir.precision.clear();
    }
    const char verb = format[i];
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Value& v = args[next++];
    if (!convert(out, verb, dir, v)) {
      out += std::string("%!") + verb + "(" + text(v) + ")";
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) {
        out += ", ";
      }
      out += text(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace logging
