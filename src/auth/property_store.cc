#include "auth/property_store.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/error_chain.h"
#include "util/ascii.h"
#include "util/files.h"
#include "util/small_file.h"
#include "util/sys_error.h"
#include "util/temp_file.h"

namespace auth {
namespace {

// Creates `path` and its missing parents with `mode`, like `mkdir -p`.
util::Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return util::sysError("mkdir", path, ENOTDIR);
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (util::Error err = mkdirAll(path.substr(0, slash), mode)) {
      return err;
    }
  }
  // EEXIST is accepted because another process may have created the directory since the stat.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return util::sysError("mkdir", path, errno);
  }
  return {};
}

std::string propertyPath(const std::string& dir, const std::string& prop) {
  return dir + "/." + prop;
}

}  // namespace

std::string AppDataPath(const std::string& app) {
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the result is "/.app", directly under the root.
  std::string dir = std::string(home != nullptr ? home : "") + "/.";
  dir += util::toLower(app);
  return dir;
}

util::Result<std::string> GetAppDataDir(const std::string& app) {
  std::string dir = AppDataPath(app);
  // Carries path and error together, so callers must test ok() before relying on the directory.
  return {dir, mkdirAll(dir, 0700)};
}

std::string PropertyFile(const std::string& app, const std::string& prop) {
  return propertyPath(AppDataPath(app), prop);
}

util::Error SaveProperty(const std::string& app, const std::string& prop, const std::string& val) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "GetAppDataDir failed");
  }
  // The directory holds credentials: keep it private even if it was made
  // by hand with looser rights.
  ::chmod(dir.value().c_str(), 0700);
  const std::string path = propertyPath(dir.value(), prop);
  // What the reader refuses must not replace what it can read.
  if (val.size() > util::kSmallFileLimit) {
    return errors::Info(
        util::Error::plain("write " + path + ": larger than 1 MiB, which a saved login cannot be"),
        "Save config failed");
  }
  // Written beside the file (mode 0600) and renamed over it, so that a
  // failure never leaves half a login behind.
  if (util::Error err = util::replaceFile(path, val, 0600, true)) {
    return errors::Info(err, "Save config failed");
  }
  return {};
}

util::Result<util::OwnedFd> LockAppData(const std::string& app) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "GetAppDataDir failed");
  }
  util::Result<util::OwnedFd> fd = util::openFile(dir.value(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.ok()) {
    return errors::Info(fd.error(), "Save config failed");
  }
  int rc = 0;
  do {
    rc = ::flock(fd.value().get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return errors::Info(util::sysError("lock", dir.value(), errno), "Save config failed");
  }
  return fd;
}

util::Result<std::string> LoadProperty(const std::string& app, const std::string& prop) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "LoadProperty failed");
  }
  util::Result<std::string> data = util::readSmallFile(propertyPath(dir.value(), prop));
  if (!data.ok()) {
    return errors::Info(data.error(), "Read config data failed");
  }
  return data;
}

util::Error RemoveProperty(const std::string& app, const std::string& prop) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "RemoveProperty failed");
  }
  const std::string path = propertyPath(dir.value(), prop);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return util::sysError("remove", path, errno);
  }
  return {};
}

}  // namespace auth
