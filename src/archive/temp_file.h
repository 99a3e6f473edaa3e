#pragma once
// The temporary file the build archive is written into.

#include <string>

#include "util/error.h"

namespace archiving {

struct TempFile {
  int fd = -1;
  std::string path;
};

/// Creates a new "zvelkctl-" file in $TMPDIR (or /tmp), open for writing and
/// closed on exec; the caller owns the descriptor and the file. Fails with
/// "open <dir>/zvelkctl-*: <reason>".
util::Result<TempFile> createTempFile();

}  // namespace archiving
