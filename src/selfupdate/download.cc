#include "selfupdate/download.h"

#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "rpc/http_client.h"
#include "selfupdate/program.h"
#include "util/files.h"
#include "util/sys_error.h"
#include "util/url.h"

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
  util::Error err;
  util::Result<rpc::ResponsePtr> resp = rpc::HttpClient().get(url);
  if (!resp.ok()) {
    err = resp.error();
  } else {
    rpc::Response& r = *resp.value();
    // An error page must not be stored as the new tool.
    if (r.status < 200 || r.status > 299) {
      err = util::Error::plain("GET \"" + util::redactUrl(url) + "\": " + r.statusText);
    } else {
      err = copyToFile(*r.body, out.get(), filepath);
    }
    r.body->close();
  }
  // A failed close can mean the data never reached the disk.
  if (int closeErr = out.close(); closeErr != 0 && !err) {
    err = util::sysError("close", filepath, closeErr);
  }
  if (err) {
    ::unlink(filepath.c_str());
  }
  return err;
}

namespace {

// Runs a download program; once it has been started, a failure removes
// whatever it left in `file`. A program that cannot be found wrote nothing,
// and an earlier download stays.
util::Error runDownloader(const std::string& name, std::vector<std::string> args,
                          const std::string& file) {
  util::Result<std::string> path = lookPath(name);
  if (!path.ok()) {
    return path.error();
  }
  args.insert(args.begin(), path.value());
  util::Error err = runProgram(args);
  if (err) {
    ::unlink(file.c_str());
  }
  return err;
}

}  // namespace

util::Error downloadWithCurl(const std::string& url, const std::string& file) {
  return runDownloader("curl", {"--fail", "--location", url, "-o", file}, file);
}

util::Error downloadWithWget(const std::string& url, const std::string& file) {
  return runDownloader("wget", {"-O", file, url}, file);
}

}  // namespace selfupdate
