#pragma once
// Typed command-line flags bound to caller-owned variables.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace cli {

enum class FlagType { Bool, Int, String };

/// What a flag's value names, so that shell completion can offer the right
/// kind of word: nothing in particular, a file, or a directory.
enum class ValueHint { None, File, Directory };

/// One declared flag. The value lives in the bound variable; several flags
/// (on different commands) may share one variable.
struct Flag {
  std::string name;    ///< long name, without dashes
  char shorthand = 0;  ///< one-letter name, 0 when there is none
  FlagType type = FlagType::Bool;
  std::string usage;     ///< help text
  std::string defValue;  ///< default in text form ("false", "0", "" ...)
  ValueHint valueHint = ValueHint::None;
  bool* boolVar = nullptr;
  int* intVar = nullptr;
  std::string* stringVar = nullptr;
  bool changed = false;  ///< set by the parser when the flag was given

  /// Parses `text` into the bound variable; fails with a readable reason.
  util::Error set(std::string_view text);
  /// The value type shown in listings: "string", "int", or "" for bool.
  std::string typeName() const;
  /// " (default <value>)", strings quoted, or "" when the default is the
  /// type's zero value (false, 0, empty).
  std::string defaultNote() const;
};

/// An ordered set of flags; listings sort by long name.
class FlagSet {
 public:
  /// Each declaration stores the default into the variable at once. A second
  /// declaration of the same name replaces the first. The returned flag is
  /// valid until the next declaration.
  Flag& boolVarP(bool* p, std::string name, char shorthand, bool def, std::string usage);
  Flag& intVarP(int* p, std::string name, char shorthand, int def, std::string usage);
  Flag& stringVarP(std::string* p, std::string name, char shorthand, std::string def,
                   std::string usage);

  Flag* lookup(std::string_view name);
  Flag* lookupShorthand(char c);
  const Flag* lookup(std::string_view name) const;
  const Flag* lookupShorthand(char c) const;
  bool empty() const { return flags_.empty(); }
  const std::vector<Flag>& all() const { return flags_; }
  std::vector<Flag>& all() { return flags_; }

  /// The aligned listing used under "Flags:" and "Global Flags:": one line
  /// per flag sorted by name, "  -x, --name type" (or six blanks and
  /// "--name type"), padding, usage, and " (default ...)" when the default
  /// is not the zero value (strings quoted). Lines end with "\n".
  std::string usages() const;

 private:
  std::vector<Flag> flags_;
};

}  // namespace cli
