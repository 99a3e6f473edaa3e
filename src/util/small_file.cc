#include "util/small_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "util/files.h"
#include "util/sys_error.h"

namespace util {
namespace {

std::string sizeText(size_t limit) {
  if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) {
    return std::to_string(limit >> 20) + " MiB";
  }
  return std::to_string(limit) + " bytes";
}

}  // namespace

Result<std::string> readSmallFile(const std::string& path, size_t limit) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may
  // never come.
  Result<OwnedFd> opened = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!opened.ok()) {
    return opened.error();
  }
  const int fd = opened.value().get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return sysError("read", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return sysError("read", path, EISDIR);
  }
  // Reads wait for data again: a pipe whose writer is still producing is
  // read to its end, and one without a writer ends at once.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) {
    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = readRetry(fd, buf, sizeof buf);
    if (n < 0) {
      return sysError("read", path, errno);
    }
    if (n == 0) {
      return data;
    }
    if (static_cast<size_t>(n) > limit - data.size()) {
      return Error::plain("read " + path + ": larger than " + sizeText(limit));
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace util
