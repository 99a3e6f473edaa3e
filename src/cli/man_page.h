#pragma once
// Writes roff manual pages for a command tree.

#include <ctime>
#include <string>

#include "cli/command.h"
#include "util/error.h"

namespace cli {

struct ManHeader {
  std::string title;     ///< same on every page
  std::string section;   ///< e.g. "3"
  std::time_t date = 0;  ///< generation time shown on the pages; 0: now
};

/// Writes one page per available command of the tree below (and including)
/// `root` into `dir`, children in name order before their parent, each named
/// after its command path with blanks replaced by `separator`, then "." and
/// the section. Existing files are replaced. Stops at the first file that
/// cannot be written and returns that error; earlier pages stay.
util::Error genManTree(const Command& root, const ManHeader& header, const std::string& dir,
                       const std::string& separator = "-");

/// The roff text of one page: header, NAME, SYNOPSIS, DESCRIPTION, OPTIONS,
/// inherited options, SEE ALSO (pages named with `separator`) and HISTORY.
std::string manPage(const Command& cmd, const ManHeader& header, const std::string& separator);

}  // namespace cli
