#pragma once
// Small files of saved state under $HOME/.<app>/, one file per property.

#include <string>

#include "util/error.h"
#include "util/files.h"

namespace auth {

/// $HOME + "/." + lower-case `app`; creates it (and missing parents) with
/// mode 0700 on every call. The path comes back also when creation failed.
util::Result<std::string> GetAppDataDir(const std::string& app);

/// $HOME + "/." + lower-case `app`, as GetAppDataDir names it; nothing is
/// created.
std::string AppDataPath(const std::string& app);
/// The file that holds property `prop` of `app`; nothing is created.
std::string PropertyFile(const std::string& app, const std::string& prop);

/// Replaces the content of property `prop` with `val`. The new content is
/// written to a fresh 0600 file beside the old one and renamed over it, so a
/// crash never leaves a half-written file; a signal that ends the process
/// removes the fresh file. Content larger than LoadProperty reads back (1 MiB)
/// is refused and the old content kept.
util::Error SaveProperty(const std::string& app, const std::string& prop, const std::string& val);
/// Waits for and takes the lock of the folder of `app`'s saved state, held
/// until the descriptor is closed: changes of several properties that
/// belong together (a login saved, the other kind removed) are made under
/// it, so that logins running side by side never interleave them.
util::Result<util::OwnedFd> LockAppData(const std::string& app);
/// The whole content of property `prop`.
util::Result<std::string> LoadProperty(const std::string& app, const std::string& prop);
/// Deletes property `prop`; one that does not exist is no failure. Other
/// failures name the file.
util::Error RemoveProperty(const std::string& app, const std::string& prop);

}  // namespace auth
