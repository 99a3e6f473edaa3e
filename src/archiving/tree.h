#pragma once
// The build's source archive: every non-directory below a folder, packed in
// a sorted walk into a tar file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "archiving/tar_writer.h"
#include "util/error.h"

namespace archiving {

/// A file or directory by identity, whatever path leads to it.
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

/// What a walk leaves out and whom it tells of its progress.
struct TreeOptions {
  /// Entries left out by identity: a file, or a directory with everything
  /// below it.
  std::vector<FileId> skip;
  /// Asked for every entry below the folder with its name relative to the
  /// folder and whether it is a directory; an entry it answers true for is
  /// left out, and a directory is then not read at all.
  std::function<bool(std::string_view name, bool isDir)> leaveOut;
  /// Told after each chunk of content and each entry written: the entries
  /// (non-directories) and content bytes archived so far, and the archive's
  /// position (TarWriter::position).
  std::function<void(int64_t files, int64_t bytes, int64_t position)> progress;
};

/// Writes every non-directory below `workFolder` (absolute, no trailing
/// "/") to `w`, in a depth-first walk of byte-wise sorted names that does
/// not follow symbolic links; names are relative to the folder. A
/// `workFolder` that is itself a link to a folder is walked as that folder;
/// one that is no folder at all fails, as it has no name relative to itself.
/// Stops at the first error (unreadable directory, lstat or entry failure,
/// an entry the writer cannot hold as it is).
util::Error writeTree(TarWriter& w, const std::string& workFolder, const TreeOptions& opts = {});

/// Fills the open file `fd` (named `path` in errors) with the archive of
/// `workFolder` as writeTree does and syncs it to disk. The descriptor stays
/// the caller's.
util::Error packTree(int fd, const std::string& path, const std::string& workFolder,
                     const TreeOptions& opts = {});

}  // namespace archiving
