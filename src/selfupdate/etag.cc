/*
 * Computes a file's etag by passing bodies through one hashing loop, CalSha1. GetEtag chooses the
 * layout from the size that fstat reports: a single block is hashed directly behind its kind byte,
 * while several blocks are hashed in turn from one shared descriptor and their joined digests are
 * hashed again.
 */
#include "selfupdate/etag.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/body.h"
#include "util/base64.h"
#include "util/crypto.h"
#include "util/files.h"
#include "util/sys_error.h"

namespace selfupdate {
namespace {

constexpr char kSmallPrefix = '\x16';
constexpr char kLargePrefix = '\x96';
// Read size, not block size: a block is hashed piecewise so that memory stays
// small whatever the file.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

util::Result<std::string> CalSha1(std::string b, http::Body& r) {
  util::Sha1 h;
  std::vector<char> buf(kChunk);
  for (;;) {
    util::Result<size_t> n = r.read(buf.data(), buf.size());
    if (!n.ok()) {
      return n.error();
    }
    if (n.value() == 0) {
      break;
    }
    h.update(std::string_view(buf.data(), n.value()));
  }
  util::Result<std::string> digest = h.finish();
  if (!digest.ok()) {
    return digest.error();
  }
  b += digest.value();
  return b;
}

util::Result<std::string> GetEtag(const std::string& filename) {
  util::Result<util::OwnedFd> opened = util::openFile(filename, O_RDONLY);
  if (!opened.ok()) {
    return opened.error();
  }
  const int fd = opened.value().get();
  // Owns fd from here on; every block body below borrows it.
  std::unique_ptr<http::Body> file = http::fdBody(opened.value().release(), true, filename);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return util::sysError("stat", filename, errno);
  }
  // Rounds up, and the shift by 22 must match EtagBlockSize: 4194304 bytes give 1, 4194305 give 2,
  // and an empty file gives 0, which takes the single-block path.
  const int64_t blocks = (static_cast<int64_t>(st.st_size) + EtagBlockSize - 1) >> 22;

  util::Result<std::string> raw = std::string();
  if (blocks <= 1) {
    raw = CalSha1(std::string(1, kSmallPrefix), *file);
  } else {
    std::string digests;
    digests.reserve(static_cast<size_t>(blocks) * 20);
    for (int64_t i = 0; i < blocks; ++i) {
      // No seek is needed: each body goes on at the file offset where the one before it stopped.
      std::unique_ptr<http::Body> block = http::fdBody(fd, false, filename, EtagBlockSize);
      // The string moves in and comes back 20 bytes longer, so digests stay in block order.
      util::Result<std::string> d = CalSha1(std::move(digests), *block);
      if (!d.ok()) {
        return d.error();
      }
      digests = std::move(d).value();
    }
    auto all = http::stringBody(std::move(digests));
    raw = CalSha1(std::string(1, kLargePrefix), *all);
  }
  if (!raw.ok()) {
    return raw.error();
  }
  // One kind byte and 20 digest bytes make 21, which base64 turns into 28 characters without
  // padding.
  return util::base64Encode(raw.value(), util::Base64::Url);
}

}  // namespace selfupdate
