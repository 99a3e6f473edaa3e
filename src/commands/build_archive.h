#pragma once
// The build's source archive: every non-directory below a folder, packed in
// a sorted walk into a temporary tar file that is then uploaded to storage.

#include <string>

#include "commands/tar_writer.h"
#include "log/request_logger.h"
#include "util/error.h"

namespace commands {

/// Appends the entry `tarPath` for the file at `openPath`: the header from
/// its own status (a symbolic link is not followed and gets its target and
/// no content), then a regular file's content, streamed. Fails with the
/// open error (so a link to a missing target fails), when the file shrank
/// after its status was read, and for named pipes, sockets and devices,
/// which are refused before being opened.
util::Error writeTarContent(TarWriter& w, const std::string& openPath, const std::string& tarPath);

/// Writes every non-directory below `workFolder` (absolute, no trailing
/// "/") to `w`, in a depth-first walk of byte-wise sorted names that does
/// not follow symbolic links; names are relative to the folder. A
/// `workFolder` that is itself a link becomes one entry named by its path.
/// Stops at the first error (unreadable directory, lstat or entry failure).
util::Error writeTree(TarWriter& w, const std::string& workFolder);

/// Packs `workFolder` into a new "zvelkctl-" file in $TMPDIR (or /tmp),
/// says so on standard output, and uploads it with `token` under `key` and
/// the build description; with --local, to the host table's "up" entry.
/// Removes the file after a successful upload only. Errors are the build
/// command's VelkCliErrors (the upload failure with `xl`'s request id).
util::Error createTarInTempAndUpload(const std::string& workFolder, const std::string& token,
                                     const std::string& key, xlog::Logger& xl);

}  // namespace commands
