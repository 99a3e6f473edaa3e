#include "selfupdate/download.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/client.h"
#include "http/curl_transport.h"
#include "http/proxy.h"
#include "selfupdate/program.h"
#include "util/ascii.h"
#include "util/files.h"
#include "util/signals.h"
#include "util/sys_error.h"
#include "util/url.h"

namespace selfupdate {
namespace {

util::Error copyToFile(http::Body& body, int fd, const std::string& name) {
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

util::Result<PartFile> PartFile::create(const std::string& name) {
  // A signal between the creation and its clean-up would leave the file.
  const sigset_t ending = util::signals::endingSignals();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  util::Result<util::TempFile> tmp = util::TempFile::create(name + ".", name + ".XXXXXX");
  std::optional<PartFile> part;
  if (tmp.ok()) {
    part.emplace(PartFile(std::move(tmp).value(), name));
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!part) {
    return tmp.error();
  }
  // As a file the download made itself would be: readable and writable as
  // the umask allows, not executable.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(part->file_.fd(), 0666 & ~mask) != 0) {
    return util::sysError("chmod", part->path(), errno);
  }
  // Only the name matters from here on: each method opens it itself.
  part->file_.close();
  return std::move(*part);
}

PartFile::PartFile(util::TempFile file, std::string name)
    : name_(std::move(name)),
      onSignal_(std::make_unique<util::signals::RemoveFileOnSignal>(file.path())),
      file_(std::move(file)) {}

util::Error PartFile::place() {
  if (::rename(path().c_str(), name_.c_str()) != 0) {
    return util::sysError("rename", name_, errno);
  }
  file_.release();
  onSignal_.reset();
  return {};
}

util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url) {
  // Truncated at once, so whatever a signal finds there is ours to remove.
  util::signals::RemoveFileOnSignal onSignal(filepath);
  util::Result<util::OwnedFd> opened = util::openFile(filepath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!opened.ok()) {
    return opened.error();
  }
  util::OwnedFd& out = opened.value();
  util::Error err;
  util::Result<http::ResponsePtr> resp = http::Client().get(url);
  if (!resp.ok()) {
    err = resp.error();
  } else {
    http::Response& r = *resp.value();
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

// The proxy variables a download program may read. It gets none of ours:
// only the proxy our own rule picked for the URL, so that it never decides
// otherwise than the tool would (curl reads ALL_PROXY and only the lower-case
// http_proxy, wget only the lower-case names). In its environment, never on
// its command line, which every user can read in /proc.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

util::Result<ProgramOptions> downloaderOptions(const std::string& url, const std::string& file) {
  util::Result<http::ProxyChoice> proxy = http::proxyFor(url);
  if (!proxy.ok()) {
    return proxy.error();
  }
  ProgramOptions opts;
  opts.unset.assign(std::begin(kProxyVariables), std::end(kProxyVariables));
  if (!proxy.value().direct()) {
    bool https = util::equalFold(std::string_view(url).substr(0, 8), "https://");
    opts.set.emplace_back(https ? "https_proxy" : "http_proxy", proxy.value().urlWithCredentials());
  }
  opts.output = file;
  return opts;
}

// Runs a download program; once it has been started, a failure removes
// whatever it left in `file`. A program that cannot be found wrote nothing,
// and an earlier download stays.
util::Error runDownloader(const std::string& name, std::vector<std::string> args,
                          const std::string& url, const std::string& file, std::string input) {
  util::Result<std::string> path = lookPath(name);
  if (!path.ok()) {
    return path.error();
  }
  // One line of input each: a line end or another control character in the
  // URL would start a line of its own choosing.
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return util::Error::plain("the download URL \"" + util::redactUrl(url) +
                                "\" holds a control character");
    }
  }
  util::Result<ProgramOptions> opts = downloaderOptions(url, file);
  if (!opts.ok()) {
    return opts.error();
  }
  opts.value().input = std::move(input);
  args.insert(args.begin(), path.value());
  util::Error err = runProgram(args, opts.value());
  if (err) {
    ::unlink(file.c_str());
  }
  return err;
}

std::string seconds(long ms) { return std::to_string(std::max(1L, ms / 1000)); }

// `text` for the inside of a double-quoted value of a curl config line.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace

util::Error downloadWithCurl(const std::string& url, const std::string& file) {
  // As the tool's own exchanges: a stall ends it, and so does a connection
  // (TLS included) that takes longer to open than the transport allows.
  const http::CurlOptions limits;
  bool https = util::equalFold(std::string_view(url).substr(0, 8), "https://");
  long connectMs = limits.connectTimeoutMs + (https ? limits.tlsHandshakeTimeoutMs : 0);
  // The URL comes as a config line on standard input ("-K -"): it may hold
  // a password, and the command line is anyone's to read in /proc.
  return runDownloader(
      "curl",
      {"--fail", "--location", "-K", "-", "-o", file, "--speed-limit", "1", "--speed-time",
       seconds(http::stallLimitMs()), "--connect-timeout", seconds(connectMs)},
      url, file, "url = \"" + quoted(url) + "\"\n");
}

util::Error downloadWithWget(const std::string& url, const std::string& file) {
  // As for curl: the URL is read from standard input ("-i -").
  return runDownloader(
      "wget",
      {"-O", file, "-i", "-", "--read-timeout=" + seconds(http::stallLimitMs()), "--tries=1"}, url,
      file, url + "\n");
}

}  // namespace selfupdate
