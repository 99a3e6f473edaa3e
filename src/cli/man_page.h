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
/// the section. Each page is written beside its name and renamed into place
/// (util::replaceFile), so a link, named pipe or file there is replaced,
/// never written through. A directory at a page's name fails with "open
/// <path>: is a directory" before any page is written; otherwise stops at
/// the first page that cannot be written and returns that error, earlier
/// pages staying and none half-written.
util::Error genManTree(const Command& root, const ManHeader& header, const std::string& dir,
                       const std::string& separator = "-");

/// The roff text of one page: header, NAME, SYNOPSIS, DESCRIPTION, OPTIONS,
/// inherited options, SEE ALSO (pages named with `separator`) and HISTORY.
std::string manPage(const Command& cmd, const ManHeader& header, const std::string& separator);

}  // namespace cli
