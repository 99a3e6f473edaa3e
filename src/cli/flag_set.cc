/*
 * Declares flags over variables the caller owns, converts text into those variables and renders
 * the aligned listing. A declaration writes the default into the variable and also keeps it as
 * text, which the listing later compares with the type's zero value. Flag::set dispatches on the
 * type and writes through the one pointer its declaration filled in. Lookups hand out pointers
 * into the vector, so none may be kept across a further declaration.
 */
#include "cli/flag_set.h"

#include <algorithm>
#include <climits>

#include "cli/go_quote.h"
#include "util/parse_int.h"

namespace cli {
namespace {

// Spellings must match exactly, so "tRUE" and "yes" fail. On failure *out keeps its previous
// value.
util::Error parseBool(std::string_view text, bool* out) {
  static constexpr std::string_view trueWords[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view falseWords[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : trueWords) {
    if (text == w) {
      *out = true;
      return {};
    }
  }
  for (auto w : falseWords) {
    if (text == w) {
      *out = false;
      return {};
    }
  }
  return util::Error::plain("not a boolean");
}

// The bounds passed down make the narrowing cast lossless: with a 32-bit int, 2147483648 fails
// rather than wrapping to a negative number.
util::Error parseInt(std::string_view text, int* out) {
  util::Result<int64_t> v = util::parseInt(text, INT_MIN, INT_MAX);
  if (!v.ok()) {
    return v.error();
  }
  *out = static_cast<int>(v.value());
  return {};
}

// Comparing text works because the declaring methods write one canonical form, "true" or "false"
// and std::to_string; a defValue of "00" would count as non-zero.
bool isZeroDefault(const Flag& f) {
  switch (f.type) {
    case FlagType::Bool:
      return f.defValue == "false";
    case FlagType::Int:
      return f.defValue == "0";
    case FlagType::String:
      return f.defValue.empty();
  }
  return false;
}

// A repeated name takes over the old slot and overwrites the whole Flag, including `changed` and
// `valueHint`. Only long names are compared here; when two flags carry one shorthand,
// lookupShorthand finds the earlier.
Flag& declare(std::vector<Flag>& flags, Flag f) {
  for (auto& old : flags) {
    if (old.name == f.name) {
      old = std::move(f);
      return old;
    }
  }
  return flags.emplace_back(std::move(f));
}

}  // namespace

util::Error Flag::set(std::string_view text) {
  switch (type) {
    case FlagType::Bool:
      return parseBool(text, boolVar);
    case FlagType::Int:
      return parseInt(text, intVar);
    case FlagType::String:
      *stringVar = std::string(text);
      return {};
  }
  return {};
}

std::string Flag::defaultNote() const {
  if (isZeroDefault(*this)) return "";
  return " (default " + (type == FlagType::String ? goQuote(defValue) : defValue) + ")";
}

std::string Flag::typeName() const {
  switch (type) {
    case FlagType::Bool:
      return "";
    case FlagType::Int:
      return "int";
    case FlagType::String:
      return "string";
  }
  return "";
}

Flag& FlagSet::boolVarP(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  *p = def;
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .type = FlagType::Bool,
         .usage = std::move(usage),
         .defValue = def ? "true" : "false",
         .boolVar = p};
  return declare(flags_, std::move(f));
}

Flag& FlagSet::intVarP(int* p, std::string name, char shorthand, int def, std::string usage) {
  *p = def;
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .type = FlagType::Int,
         .usage = std::move(usage),
         .defValue = std::to_string(def),
         .intVar = p};
  return declare(flags_, std::move(f));
}

Flag& FlagSet::stringVarP(std::string* p, std::string name, char shorthand, std::string def,
                          std::string usage) {
  *p = def;
  // `def` may be moved from only because *p has already been assigned from it.
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .type = FlagType::String,
         .usage = std::move(usage),
         .defValue = std::move(def),
         .stringVar = p};
  return declare(flags_, std::move(f));
}

Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Flag* FlagSet::lookup(std::string_view name) const {
  // The cast just reuses the search: the non-const overload modifies nothing, and the result
  // becomes const again on return.
  return const_cast<FlagSet*>(this)->lookup(name);
}

Flag* FlagSet::lookupShorthand(char c) {
  // 0 marks a flag without a shorthand, so a search for it would hit the first such flag.
  if (c == 0) return nullptr;
  for (auto& f : flags_) {
    if (f.shorthand == c) return &f;
  }
  return nullptr;
}

const Flag* FlagSet::lookupShorthand(char c) const {
  return const_cast<FlagSet*>(this)->lookupShorthand(c);
}

std::string FlagSet::usages() const {
  // Sorting pointers leaves flags_ in declaration order and copies no Flag.
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::vector<std::string> prefixes;
  std::size_t longest = 0;
  for (const Flag* f : sorted) {
    std::string p =
        f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (const std::string t = f->typeName(); !t.empty()) p += " " + t;
    longest = std::max(longest, p.size());
    prefixes.push_back(std::move(p));
  }

  const std::string indent(longest + 3, ' ');
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Flag& f = *sorted[i];
    // The note goes after the last line of a multi-line usage. It adds no line itself for a string
    // default, since goQuote escapes newlines.
    std::string usage = f.usage + f.defaultNote();
    // Continuation lines of a multi-line usage line up under its first line.
    for (std::size_t pos = 0; (pos = usage.find('\n', pos)) != std::string::npos;) {
      usage.insert(pos + 1, indent);
      // Steps over the newline and the inserted blanks; otherwise the same newline would be found
      // again without end.
      pos += 1 + indent.size();
    }
    out += prefixes[i] + std::string(longest + 3 - prefixes[i].size(), ' ') + usage + "\n";
  }
  return out;
}

}  // namespace cli
