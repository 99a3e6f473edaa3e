#pragma once
// The patterns of an ignore file (the build folder's `.velkignore`), in the
// syntax of a `.gitignore` at the top of a work tree, and the question which
// entries of the folder they leave out.

#include <string>
#include <string_view>
#include <vector>

namespace archiving {

class IgnoreRules {
 public:
  /// The rules of an ignore file's text: one pattern per line; blank lines
  /// and lines starting with "#" are skipped, trailing blanks dropped unless
  /// escaped with "\"; "!" negates, a "/" at the start or in the middle
  /// anchors at the top, one at the end matches directories only; "*", "?",
  /// "[...]" ("[!...]", ranges, "[:alpha:]"-style classes), "**" as a whole
  /// path segment, and "\" quoting the next character. Never fails: a
  /// pattern that cannot match anything matches nothing.
  static IgnoreRules parse(std::string_view text);

  /// Whether `path` (relative to the top, "/"-separated, without leading or
  /// trailing "/") is left out, given that no directory above it is: the
  /// last pattern that matches it decides. A directory walk that does not
  /// descend into left-out directories needs only this.
  bool leavesOut(std::string_view path, bool isDir) const;

  /// Whether `path` is left out, its parent directories included: below a
  /// left-out directory nothing can be taken back in.
  bool excluded(std::string_view path, bool isDir) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::vector<std::string> segments;  ///< the pattern split at "/"
    bool negated = false;
    bool dirOnly = false;
    bool anchored = false;  ///< matched against the whole path, else the last name
    int starStars = 0;      ///< segments that are "**"
  };
  std::vector<Rule> rules_;
};

}  // namespace archiving
