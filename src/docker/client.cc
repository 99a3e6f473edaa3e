#include "docker/client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "docker/api_version.h"
#include "docker/reference.h"
#include "http/body.h"
#include "http/curl_transport.h"
#include "http/json_body.h"
#include "util/ascii.h"
#include "util/files.h"
#include "util/sys_error.h"
#include "util/url.h"

namespace docker {
namespace {

// An error reply is read this far and no further: it only feeds one message.
constexpr size_t kMaxErrorBody = 64 * 1024;

std::string envOr(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string existing(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) {
    return {};
  }
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string capitalised(const std::string& method) {
  return method.empty() ? method : method.substr(0, 1) + util::toLower(method.substr(1));
}

// Up to `limit` bytes of `body`; a read error ends the text where it is.
std::string readSome(http::Body& body, size_t limit) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    util::Result<size_t> n = body.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n.ok() || n.value() == 0) {
      break;
    }
    out.append(buf, n.value());
  }
  return out;
}

// The message of a daemon's error reply: JSON {"message": ...} (newer
// daemons, podman) or plain text (dockerd at old API versions).
std::string replyMessage(http::Response& resp) {
  std::string body = readSome(*resp.body, kMaxErrorBody);
  resp.body->close();
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("message");
    if (it != j.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  std::string text = trim(body);
  return text.empty() ? resp.statusText : text;
}

bool saysTooOld(const std::string& message) {
  std::string lower = util::toLower(message);
  return lower.find("client version") != std::string::npos &&
         lower.find("too old") != std::string::npos;
}

// The image filter: "filter" is gone from API 1.41 on, "filters" takes its
// place.
std::string listQuery(const std::string& version, const std::string& match) {
  if (apiVersionLess(version, "1.41")) {
    return "filter=" + util::queryEscape(match);
  }
  nlohmann::json filters = {{"reference", nlohmann::json::array({match})}};
  return "filters=" +
         util::queryEscape(filters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

util::Error daemonError(const std::string& message) {
  return util::Error::plain("Error response from daemon: " + message);
}

// libcurl opens the TLS files itself, for every connection and without
// O_NONBLOCK: a named pipe there would hold the push up for ever, and the
// image lookup's time limit only starts once a connection is made. Only a
// regular file is handed on.
util::Error checkTlsFile(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  util::Result<util::OwnedFd> fd = util::openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  util::Error err = fd.ok() ? util::Error() : fd.error();
  struct stat st {};
  if (!err && ::fstat(fd.value().get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? util::sysError("open", path, EISDIR)
                              : util::Error::plain("open " + path + ": not a regular file");
  }
  if (err) {
    return util::Error::plain("Docker TLS file cannot be read: " + err.text());
  }
  return {};
}

}  // namespace

TlsSettings tlsFromEnv() {
  TlsSettings tls;
  std::string verify = envOr("DOCKER_TLS_VERIFY");
  std::string certPath = envOr("DOCKER_CERT_PATH");
  if (verify.empty() && certPath.empty()) {
    return tls;
  }
  if (certPath.empty()) {
    certPath = envOr("HOME") + "/.docker";
  }
  tls.enabled = true;
  tls.verify = !verify.empty();
  tls.caFile = existing(certPath + "/ca.pem");
  tls.certFile = existing(certPath + "/cert.pem");
  tls.keyFile = existing(certPath + "/key.pem");
  return tls;
}

util::Result<std::string> tcpBaseUrl(const std::string& host, std::string addr, bool tls) {
  while (!addr.empty() && addr.back() == '/') {
    addr.pop_back();
  }
  // Userinfo is refused, and never shown: it may hold a password.
  if (addr.empty() || addr.find_first_of("/?#@ ") != std::string::npos) {
    return util::Error::plain("invalid address in docker host " + util::redactUrl(host));
  }
  std::string_view name;
  std::string_view port;
  if (util::splitHostPort(addr, name, port) && port.empty() &&
      (addr.front() == '[' || name.find(':') == std::string_view::npos)) {
    if (addr.back() == ':') {
      addr.pop_back();
    }
    addr += tls ? ":2376" : ":2375";
  }
  return (tls ? "https://" : "http://") + addr;
}

util::Error checkSocketPath(const std::string& host, const std::string& path) {
  constexpr size_t kRoom = sizeof(sockaddr_un{}.sun_path);
  if (path.size() < kRoom) {
    return {};
  }
  return util::Error::plain("socket path of docker host " + host + " is " +
                            std::to_string(path.size()) + " bytes long; a Unix socket address " +
                            "holds at most " + std::to_string(kRoom - 1));
}

util::Result<Client> Client::New(const std::string& host, const std::string& version,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const TlsSettings& tls) {
  util::Result<std::string> v = parseApiVersion(version);
  if (!v.ok()) {
    return v.error();
  }
  http::CurlOptions opts;
  // A push may be silent for long, and the caller bounds each call with
  // its context; nothing else may cut an exchange short.
  opts.keepAliveSec = 30;
  opts.followRedirects = false;
  opts.stallTimeoutMs = 0;
  std::string baseUrl;
  constexpr std::string_view kUnix = "unix://";
  constexpr std::string_view kTcp = "tcp://";
  if (host.rfind(kUnix, 0) == 0) {
    opts.unixSocket = host.substr(kUnix.size());
    if (opts.unixSocket.empty()) {
      return util::Error::plain("no socket path in docker host " + host);
    }
    if (util::Error err = checkSocketPath(host, opts.unixSocket)) {
      return err;
    }
    // A local socket never goes through a proxy.
    opts.useProxy = false;
    baseUrl = "http://docker";
  } else if (host.rfind(kTcp, 0) == 0) {
    util::Result<std::string> base = tcpBaseUrl(host, host.substr(kTcp.size()), tls.enabled);
    if (!base.ok()) {
      return base.error();
    }
    baseUrl = std::move(base).value();
    if (tls.enabled) {
      for (const std::string* file : {&tls.caFile, &tls.certFile, &tls.keyFile}) {
        if (util::Error err = checkTlsFile(*file)) {
          return err;
        }
      }
      opts.verifyServer = tls.verify;
      opts.caFile = tls.caFile;
      opts.certFile = tls.certFile;
      opts.keyFile = tls.keyFile;
    }
  } else {
    return util::Error::plain("unsupported docker host " + util::redactUrl(host) +
                              ": only unix:// and tcp:// are supported");
  }
  return Client(http::newCurlTransport(std::move(opts)), std::move(baseUrl), host, v.value(),
                headers);
}

Client::Client(http::TransportPtr transport, std::string baseUrl, std::string host,
               std::string version, std::vector<std::pair<std::string, std::string>> headers)
    : transport_(std::move(transport)),
      baseUrl_(std::move(baseUrl)),
      host_(std::move(host)),
      version_(std::move(version)),
      headers_(std::move(headers)) {
  if (!version_.empty() && version_[0] == 'v') {
    version_.erase(0, 1);
  }
}

util::Result<std::unique_ptr<http::Response>> Client::send(const util::Context& ctx,
                                                           const Call& call, bool versioned) {
  std::string target = (versioned ? "/v" + version_ : std::string()) + call.path;
  if (!call.query.empty()) {
    target += "?" + call.query;
  }
  auto failed = [&](const util::Error& cause) {
    return util::Error::plain(capitalised(call.method) + " " + target + " on " + host_ + ": " +
                              cause.text());
  };
  // Like every later wait, sending at all depends on the context.
  if (util::Error err = ctx.err()) {
    return failed(err);
  }
  http::Request req;
  req.method = call.method;
  req.url = baseUrl_ + target;
  req.context = ctx;
  for (const auto& [name, value] : headers_) {
    req.header.set(name, value);
  }
  for (const auto& [name, value] : call.headers) {
    req.header.set(name, value);
  }
  util::Result<std::unique_ptr<http::Response>> resp = transport_->roundTrip(req);
  if (!resp.ok()) {
    return failed(resp.error());
  }
  return resp;
}

namespace {

// The JSON of a successful reply (a value that does not parse comes back
// as discarded, for the caller to refuse), or the daemon's error.
util::Result<nlohmann::json> jsonReply(http::Response& r) {
  if (r.status / 100 != 2) {
    return daemonError(replyMessage(r));
  }
  // A list of a daemon's images is the largest reply read whole here.
  util::Result<std::string> body = http::readAll(*r.body, http::kListReplyLimit);
  r.body->close();
  if (!body.ok()) {
    return body.error();
  }
  return nlohmann::json::parse(body.value(), nullptr, false);
}

}  // namespace

util::Result<std::string> Client::minVersion(const util::Context& ctx) {
  auto resp = send(ctx, Call{"GET", "/version", "", {}}, false);
  if (!resp.ok()) {
    return resp.error();
  }
  util::Result<nlohmann::json> reply = jsonReply(*resp.value());
  if (!reply.ok()) {
    return reply.error();
  }
  const nlohmann::json& j = reply.value();
  auto it = j.is_object() ? j.find("MinAPIVersion") : j.end();
  if (it == j.end() || !it->is_string()) {
    return util::Error::plain("the Docker daemon names no MinAPIVersion");
  }
  return parseApiVersion(it->get<std::string>());
}

util::Result<std::unique_ptr<http::Response>> Client::call(const util::Context& ctx,
                                                           const CallFor& make) {
  auto resp = send(ctx, make(version_), true);
  if (!resp.ok() || resp.value()->status != 400) {
    return resp;
  }
  std::string message = replyMessage(*resp.value());
  if (!saysTooOld(message)) {
    return daemonError(message);
  }
  // Newer daemons refuse the old version this tool was written against;
  // the oldest one they accept has the calls used here too.
  util::Result<std::string> min = minVersion(ctx);
  if (!min.ok() || !apiVersionLess(version_, min.value())) {
    return daemonError(message);
  }
  version_ = min.value();
  return send(ctx, make(version_), true);
}

util::Error Client::callNoBody(const util::Context& ctx, const CallFor& make) {
  auto resp = call(ctx, make);
  if (!resp.ok()) {
    return resp.error();
  }
  http::Response& r = *resp.value();
  if (r.status / 100 != 2) {
    return daemonError(replyMessage(r));
  }
  util::Error err = http::discardAll(*r.body);
  r.body->close();
  return err;
}

util::Result<std::vector<ImageSummary>> Client::ImageList(const util::Context& ctx,
                                                          const std::string& match) {
  auto resp = call(ctx, [&](const std::string& v) {
    // The "filter" parameter is gone from API 1.41 on.
    return Call{"GET", "/images/json", listQuery(v, match), {}};
  });
  if (!resp.ok()) {
    return resp.error();
  }
  util::Result<nlohmann::json> reply = jsonReply(*resp.value());
  if (!reply.ok()) {
    return reply.error();
  }
  const nlohmann::json& j = reply.value();
  if (!j.is_array()) {
    return util::Error::plain("malformed image list from the Docker daemon");
  }
  std::vector<ImageSummary> images;
  for (const auto& item : j) {
    if (!item.is_object()) {
      return util::Error::plain("malformed image list from the Docker daemon");
    }
    ImageSummary s;
    if (auto id = item.find("Id"); id != item.end() && id->is_string()) {
      s.ID = id->get<std::string>();
    }
    if (auto tags = item.find("RepoTags"); tags != item.end() && tags->is_array()) {
      for (const auto& t : *tags) {
        if (t.is_string()) {
          s.RepoTags.push_back(t.get<std::string>());
        }
      }
    }
    images.push_back(std::move(s));
  }
  return images;
}

util::Error Client::ImageTag(const util::Context& ctx, const std::string& image,
                             const std::string& ref) {
  util::Result<Reference> r = splitReference(ref);
  if (!r.ok()) {
    return r.error();
  }
  std::string query = "repo=" + util::queryEscape(r.value().repository) +
                      "&tag=" + util::queryEscape(r.value().tag);
  return callNoBody(ctx, [&](const std::string&) {
    return Call{"POST", "/images/" + escapePath(image) + "/tag", query, {}};
  });
}

util::Result<std::unique_ptr<http::Body>> Client::ImagePush(const util::Context& ctx,
                                                            const std::string& ref,
                                                            const std::string& registryAuth,
                                                            const PrivilegeFunc& privilege) {
  util::Result<Reference> r = splitReference(ref);
  if (!r.ok()) {
    return r.error();
  }
  auto make = [&](const std::string& auth) {
    return [&, auth](const std::string&) {
      return Call{"POST",
                  "/images/" + escapePath(r.value().repository) + "/push",
                  "tag=" + util::queryEscape(r.value().tag),
                  {{"X-Registry-Auth", auth}}};
    };
  };
  auto resp = call(ctx, make(registryAuth));
  if (resp.ok() && resp.value()->status == 401 && privilege) {
    resp.value()->body->close();
    util::Result<std::string> again = privilege();
    if (!again.ok()) {
      return again.error();
    }
    resp = call(ctx, make(again.value()));
  }
  if (!resp.ok()) {
    return resp.error();
  }
  http::Response& out = *resp.value();
  if (out.status / 100 != 2) {
    return daemonError(replyMessage(out));
  }
  return std::move(out.body);
}

util::Error Client::ImageRemove(const util::Context& ctx, const std::string& ref) {
  return callNoBody(ctx, [&](const std::string&) {
    return Call{"DELETE", "/images/" + escapePath(ref), "noprune=1", {}};
  });
}

}  // namespace docker
