#include "selfupdate/download.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "rpc/http_client.h"
#include "selfupdate/program.h"
#include "util/sys_error.h"

namespace selfupdate {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  /// Closes once; returns errno of a failed close, else 0.
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) {
      err = errno;
    }
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

util::Error copyToFile(rpc::Body& body, int fd, const std::string& name) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    util::Result<size_t> n = body.read(buf.data(), buf.size());
    if (!n.ok()) {
      return n.error();
    }
    if (n.value() == 0) {
      return {};
    }
    for (size_t off = 0; off < n.value();) {
      ssize_t k = ::write(fd, buf.data() + off, n.value() - off);
      if (k < 0) {
        if (errno == EINTR) {
          continue;
        }
        return util::sysError("write", name, errno);
      }
      off += static_cast<size_t>(k);
    }
  }
}

}  // namespace

util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url) {
  Fd out(::open(filepath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    return util::sysError("open", filepath, errno);
  }
  util::Result<rpc::ResponsePtr> resp = rpc::HttpClient().get(url);
  if (!resp.ok()) {
    return resp.error();
  }
  rpc::Body& body = *resp.value()->body;
  util::Error err = copyToFile(body, out.get(), filepath);
  body.close();
  // A failed close can mean the data never reached the disk.
  if (int closeErr = out.close(); closeErr != 0 && !err) {
    err = util::sysError("close", filepath, closeErr);
  }
  return err;
}

util::Error downloadWithCurl(const std::string& url, const std::string& file) {
  return runProgram({"curl", url, "-o", file});
}

util::Error downloadWithWget(const std::string& url) { return runProgram({"wget", url}); }

}  // namespace selfupdate
