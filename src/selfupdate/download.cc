#include "selfupdate/download.h"

#include <vector>

#include <fcntl.h>

#include "rpc/http_client.h"
#include "selfupdate/program.h"
#include "util/files.h"
#include "util/sys_error.h"

namespace selfupdate {
namespace {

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
    if (int err = util::writeAll(fd, std::string_view(buf.data(), n.value()))) {
      return util::sysError("write", name, err);
    }
  }
}

}  // namespace

util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url) {
  util::Result<util::OwnedFd> opened = util::openFile(filepath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!opened.ok()) {
    return opened.error();
  }
  util::OwnedFd& out = opened.value();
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
