#pragma once
// Small files of saved state under $HOME/.<app>/, one file per property.

#include <string>

#include "util/error.h"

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
/// crash never leaves a half-written file.
util::Error SaveProperty(const std::string& app, const std::string& prop, const std::string& val);
/// The whole content of property `prop`.
util::Result<std::string> LoadProperty(const std::string& app, const std::string& prop);
/// Deletes property `prop`; one that does not exist is no failure. Other
/// failures name the file.
util::Error RemoveProperty(const std::string& app, const std::string& prop);

}  // namespace auth
