#include "selfupdate/exe_path.h"

#include <filesystem>

#include "util/files.h"

namespace selfupdate {

util::Result<std::string> ownExecutablePath() {
  util::Result<std::string> link = util::readLink("/proc/self/exe");
  if (!link.ok()) {
    return link.error();
  }
  std::string buf = std::move(link).value();
  // The link keeps pointing at a replaced or removed executable, marked so.
  const std::string deleted = " (deleted)";
  if (buf.size() >= deleted.size() &&
      buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0) {
    buf.resize(buf.size() - deleted.size());
  }
  return std::filesystem::path(buf).lexically_normal().string();
}

}  // namespace selfupdate
