#include "auth/property_store.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/error_chain.h"
#include "util/sys_error.h"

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
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return util::sysError("mkdir", path, errno);
  }
  return {};
}

std::string propertyPath(const std::string& dir, const std::string& prop) {
  return dir + "/." + prop;
}

util::Error writeAll(int fd, const std::string& path, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return util::sysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

util::Result<std::string> GetAppDataDir(const std::string& app) {
  const char* home = std::getenv("HOME");
  std::string dir = std::string(home != nullptr ? home : "") + "/.";
  for (char c : app) {
    dir += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return {dir, mkdirAll(dir, 0700)};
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
  std::string tmpl = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) {
    return errors::Info(util::sysError("open", path, errno), "Save config failed");
  }
  util::Error err = writeAll(fd, path, val);
  if (!err && ::fsync(fd) != 0) {
    err = util::sysError("sync", path, errno);
  }
  if (::close(fd) != 0 && !err) {
    err = util::sysError("close", path, errno);
  }
  if (!err && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    err = util::sysError("rename", path, errno);
  }
  if (err) {
    ::unlink(tmpl.c_str());
    return errors::Info(err, "Save config failed");
  }
  return {};
}

util::Result<std::string> LoadProperty(const std::string& app, const std::string& prop) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "LoadProperty failed");
  }
  const std::string path = propertyPath(dir.value(), prop);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errors::Info(util::sysError("open", path, errno), "Read config data failed");
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return errors::Info(util::sysError("read", path, e), "Read config data failed");
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

util::Error RemoveProperty(const std::string& app, const std::string& prop) {
  auto dir = GetAppDataDir(app);
  if (!dir.ok()) {
    return errors::Info(dir.error(), "RemoveProperty failed");
  }
  const std::string path = propertyPath(dir.value(), prop);
  if (::unlink(path.c_str()) != 0) {
    return util::sysError("remove", path, errno);
  }
  return {};
}

}  // namespace auth
