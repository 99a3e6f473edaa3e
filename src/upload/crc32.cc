#include "upload/crc32.h"

#include <cerrno>

#include <unistd.h>
#include <zlib.h>

#include "util/dynlib.h"
#include "util/sys_error.h"

namespace upload {
namespace {

util::DynLib& zlib() {
  static util::DynLib lib({"libz.so.1"});
  return lib;
}

}  // namespace

util::Result<uint32_t> getFileCrc32(int fd, const std::string& name) {
  util::Error err;
  auto crcFn = ZV_DYN_SYM(zlib(), crc32, &err);
  if (crcFn == nullptr) {
    return err;
  }
  uLong crc = crcFn(0L, Z_NULL, 0);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return {static_cast<uint32_t>(crc), util::sysError("read", name, errno)};
    }
    if (n == 0) {
      return static_cast<uint32_t>(crc);
    }
    crc = crcFn(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
  }
}

}  // namespace upload
