/*
 * Computes a file's CRC-32 in 64 KiB blocks, so memory use does not grow with the file. The
 * checksum function comes from zlib, which is opened at run time; a failure to load it is returned
 * before the descriptor is read.
 */
#include "upload/crc32.h"

#include <cerrno>

#include <zlib.h>

#include "util/dynlib.h"
#include "util/files.h"
#include "util/sys_error.h"

namespace upload {
namespace {

struct Api {
  decltype(&::crc32) crc32 = nullptr;
};

util::Error load(util::DynLib& lib, Api& a) {
  util::Error err;
  a.crc32 = ZV_DYN_SYM(lib, crc32, &err);
  return err;
}

util::Result<const Api*> api() {
  static util::LazyApi<Api> zlib({"libz.so.1"}, load);
  return zlib.get();
}

}  // namespace

util::Result<uint32_t> getFileCrc32(int fd, const std::string& name) {
  util::Result<const Api*> z = api();
  if (!z.ok()) {
    return z.error();
  }
  const auto crcFn = z.value()->crc32;
  // With a null buffer zlib returns its starting value, 0, which is also the result for an empty
  // file.
  uLong crc = crcFn(0L, Z_NULL, 0);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = util::readRetry(fd, buf, sizeof buf);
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
