#include "util/sys_error.h"

#include <cctype>
#include <cstring>

namespace util {

std::string errnoText(int errnum) {
  std::string s = std::strerror(errnum);
  if (!s.empty()) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

Error sysError(const std::string& op, const std::string& path, int errnum) {
  return Error::plain(op + " " + path + ": " + errnoText(errnum));
}

}  // namespace util
