#pragma once
// The build's source archive: every non-directory below a folder, packed in
// a sorted walk into a tar file.

#include <string>
#include <vector>

#include <sys/types.h>

#include "archive/tar_writer.h"
#include "util/error.h"

namespace archiving {

/// A directory by identity, whatever path leads to it.
struct FileId {
  dev_t dev;
  ino_t ino;
};

/// Appends the entry `tarPath` for the file at `openPath`: the header from
/// its own status (a symbolic link is not followed and gets its target and
/// no content), then a regular file's content, streamed. Fails with the
/// open error (so a link to a missing target fails), when the file shrank
/// after its status was read, and for named pipes, sockets and devices,
/// which are refused before being opened.
util::Error writeTarContent(TarWriter& w, const std::string& openPath, const std::string& tarPath);
/// writeTarContent with the status `st` the caller already took with lstat.
util::Error writeTarEntry(TarWriter& w, const std::string& openPath, const std::string& tarPath,
                          const struct stat& st);

/// Writes every non-directory below `workFolder` (absolute, no trailing
/// "/") to `w`, in a depth-first walk of byte-wise sorted names that does
/// not follow symbolic links; names are relative to the folder. A
/// `workFolder` that is itself a link becomes one entry named by its path.
/// Stops at the first error (unreadable directory, lstat or entry failure).
/// Directories in `skip` are left out with everything below them.
util::Error writeTree(TarWriter& w, const std::string& workFolder,
                      const std::vector<FileId>& skip = {});

/// Fills the open file `fd` (named `path` in errors) with the archive of
/// `workFolder` (without the directories in `skip`) and syncs it to disk.
/// The descriptor stays the caller's.
util::Error packTree(int fd, const std::string& path, const std::string& workFolder,
                     const std::vector<FileId>& skip = {});

}  // namespace archiving
