#include "archiving/ignore.h"

#include <cctype>

namespace archiving {
namespace {

enum class Class { Match, NoMatch, Invalid };

// A named class inside brackets, "[:alpha:]"; false for a name that is none.
bool namedClass(std::string_view name, unsigned char c, bool* known) {
  struct Named {
    const char* name;
    int (*test)(int);
  };
  static constexpr Named kClasses[] = {
      {"alnum", ::isalnum}, {"alpha", ::isalpha}, {"blank", ::isblank}, {"cntrl", ::iscntrl},
      {"digit", ::isdigit}, {"graph", ::isgraph}, {"lower", ::islower}, {"print", ::isprint},
      {"punct", ::ispunct}, {"space", ::isspace}, {"upper", ::isupper}, {"xdigit", ::isxdigit},
  };
  for (const Named& n : kClasses) {
    if (name == n.name) {
      *known = true;
      return n.test(c) != 0;
    }
  }
  *known = false;
  return false;
}

// Matches `c` against the bracket expression starting at p[i] == '[' and
// moves `i` past its closing ']'. A bracket that is never closed, or names
// an unknown class, makes the whole pattern match nothing, as git does.
Class bracket(std::string_view p, size_t& i, unsigned char c) {
  ++i;
  bool negated = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  int prev = -1;  // the last single character, for a range; -1 after a range or class
  // The first member may be ']' itself: the test for the end comes after it.
  for (bool first = true; first || (i < p.size() && p[i] != ']'); first = false) {
    if (i >= p.size()) {
      return Class::Invalid;
    }
    auto ch = static_cast<unsigned char>(p[i]);
    if (ch == '\\') {
      if (++i >= p.size()) {
        return Class::Invalid;
      }
      ch = static_cast<unsigned char>(p[i]);
      matched = matched || ch == c;
      prev = ch;
    } else if (ch == '-' && prev >= 0 && i + 1 < p.size() && p[i + 1] != ']') {
      auto hi = static_cast<unsigned char>(p[++i]);
      if (hi == '\\') {
        if (++i >= p.size()) {
          return Class::Invalid;
        }
        hi = static_cast<unsigned char>(p[i]);
      }
      matched = matched || (c >= prev && c <= hi);
      prev = -1;
    } else if (ch == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t end = p.find(']', i + 2);
      if (end == std::string_view::npos) {
        return Class::Invalid;
      }
      if (end < i + 3 || p[end - 1] != ':') {
        // No ":]": an ordinary '['.
        matched = matched || c == '[';
        prev = '[';
      } else {
        bool known = false;
        bool in = namedClass(p.substr(i + 2, end - 1 - (i + 2)), c, &known);
        if (!known) {
          return Class::Invalid;
        }
        matched = matched || in;
        i = end;
        prev = -1;
      }
    } else {
      matched = matched || ch == c;
      prev = ch;
    }
    ++i;
  }
  if (i >= p.size()) {
    return Class::Invalid;
  }
  ++i;  // the closing ']'
  return matched != negated ? Class::Match : Class::NoMatch;
}

// One pattern segment against one name (neither holds "/"). A star takes
// any run of characters; on a later mismatch the last star takes one more
// character, which is enough for patterns whose only variable part is "*".
bool glob(std::string_view p, std::string_view t) {
  size_t pi = 0;
  size_t ti = 0;
  size_t starP = std::string_view::npos;
  size_t starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') {
        ++pi;
      }
      starP = pi;
      starT = ti;
      continue;
    }
    bool ok = false;
    if (pi < p.size()) {
      const auto c = static_cast<unsigned char>(t[ti]);
      size_t next = pi;
      if (p[pi] == '?') {
        ok = true;
        ++next;
      } else if (p[pi] == '[') {
        Class r = bracket(p, next, c);
        if (r == Class::Invalid) {
          return false;
        }
        ok = r == Class::Match;
      } else if (p[pi] == '\\') {
        if (pi + 1 >= p.size()) {
          return false;
        }
        ok = static_cast<unsigned char>(p[pi + 1]) == c;
        next = pi + 2;
      } else {
        ok = static_cast<unsigned char>(p[pi]) == c;
        ++next;
      }
      if (ok) {
        pi = next;
        ++ti;
        continue;
      }
    }
    if (starP == std::string_view::npos) {
      return false;
    }
    pi = starP;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == '*') {
    ++pi;
  }
  return pi == p.size();
}

bool isStarStar(const std::string& seg) {
  return seg.size() >= 2 && seg.find_first_not_of('*') == std::string::npos;
}

// Pattern segments against path segments. A "**" segment takes any number
// of path segments, at least one when it ends the pattern ("dir/**" is what
// is inside dir, not dir itself).
class SegmentMatch {
 public:
  SegmentMatch(const std::vector<std::string>& ps, const std::vector<std::string_view>& ts,
               bool remember)
      : ps_(ps), ts_(ts) {
    // With several "**" the same tail would be tried again and again: a
    // pattern like "**/a/**/a/**/b" grows with a power of the depth.
    if (remember) {
      failed_.assign((ps.size() + 1) * (ts.size() + 1), false);
    }
  }

  bool from(size_t pi, size_t ti) {
    for (; pi < ps_.size(); ++pi, ++ti) {
      if (isStarStar(ps_[pi])) {
        return starStar(pi, ti);
      }
      if (ti >= ts_.size() || !glob(ps_[pi], ts_[ti])) {
        return false;
      }
    }
    return ti == ts_.size();
  }

 private:
  bool starStar(size_t pi, size_t ti) {
    if (pi + 1 == ps_.size()) {
      return ti < ts_.size();
    }
    const size_t at = pi * (ts_.size() + 1) + ti;
    if (!failed_.empty() && failed_[at]) {
      return false;
    }
    for (size_t k = ti; k <= ts_.size(); ++k) {
      if (from(pi + 1, k)) {
        return true;
      }
    }
    if (!failed_.empty()) {
      failed_[at] = true;
    }
    return false;
  }

  const std::vector<std::string>& ps_;
  const std::vector<std::string_view>& ts_;
  std::vector<bool> failed_;
};

// Drops trailing blanks, except one escaped with a backslash.
std::string_view trimTrailingSpaces(std::string_view s) {
  size_t keep = s.size();
  size_t lastSpace = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (lastSpace == std::string_view::npos) {
        lastSpace = i;
      }
      continue;
    }
    if (s[i] == '\\' && ++i >= s.size()) {
      return s;
    }
    lastSpace = std::string_view::npos;
  }
  if (lastSpace != std::string_view::npos) {
    keep = lastSpace;
  }
  return s.substr(0, keep);
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) {
      return out;
    }
    at = slash + 1;
  }
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules out;
  // Editors on some systems start the file with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    line = trimTrailingSpaces(line);
    Rule r;
    if (line.starts_with('!')) {
      r.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      r.dirOnly = true;
      line.remove_suffix(1);
    }
    r.anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) {
      line.remove_prefix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (r.anchored) {
      for (std::string_view seg : splitPath(line)) {
        r.segments.emplace_back(seg);
        r.starStars += isStarStar(r.segments.back()) ? 1 : 0;
      }
    } else {
      r.segments.emplace_back(line);
    }
    out.rules_.push_back(std::move(r));
  }
  return out;
}

bool IgnoreRules::leavesOut(std::string_view path, bool isDir) const {
  if (rules_.empty()) {
    return false;
  }
  const std::vector<std::string_view> segs = splitPath(path);
  for (auto r = rules_.rbegin(); r != rules_.rend(); ++r) {
    if (r->dirOnly && !isDir) {
      continue;
    }
    bool hit = r->anchored ? SegmentMatch(r->segments, segs, r->starStars > 1).from(0, 0)
                           : glob(r->segments.front(), segs.back());
    if (hit) {
      return !r->negated;
    }
  }
  return false;
}

bool IgnoreRules::excluded(std::string_view path, bool isDir) const {
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (leavesOut(path.substr(0, slash), true)) {
      return true;
    }
  }
  return leavesOut(path, isDir);
}

}  // namespace archiving
