#include "selfupdate/exe_path.h"

#include <cerrno>
#include <filesystem>

#include <unistd.h>

#include "util/sys_error.h"

namespace selfupdate {

util::Result<std::string> ownExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      return util::sysError("readlink", "/proc/self/exe", errno);
    }
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The link keeps pointing at a replaced or removed executable, marked so.
  const std::string deleted = " (deleted)";
  if (buf.size() >= deleted.size() &&
      buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0) {
    buf.resize(buf.size() - deleted.size());
  }
  return std::filesystem::path(buf).lexically_normal().string();
}

}  // namespace selfupdate
