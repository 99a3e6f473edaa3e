#pragma once
// A small client of the Docker Engine HTTP API, for the few calls a push
// needs: list, tag, push and remove images. It speaks to any daemon that
// offers the API (dockerd, podman's service) over a Unix socket or TCP,
// through the libcurl transport.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/transport.h"
#include "util/context.h"
#include "util/error.h"

namespace docker {

/// The product token this client sends as its User-Agent.
inline constexpr const char* kUserAgent = "zvelkctl-docker-client/1.0";

/// TLS for tcp:// endpoints, as Docker's own client takes it from
/// DOCKER_TLS_VERIFY and DOCKER_CERT_PATH.
struct TlsSettings {
  bool enabled = false;
  bool verify = false;
  std::string caFile;  ///< each "" when the file is not there
  std::string certFile;
  std::string keyFile;
};

/// TLS is on when DOCKER_TLS_VERIFY or DOCKER_CERT_PATH is set and not
/// empty; the server is verified when DOCKER_TLS_VERIFY is; the files are
/// ca.pem, cert.pem and key.pem of DOCKER_CERT_PATH, or of $HOME/.docker.
TlsSettings tlsFromEnv();

/// The base URL of the daemon at `addr`, a tcp:// host without its scheme
/// ("host", "host:port", "[v6]:port"; slashes at the end are dropped):
/// http://, or https:// with TLS, and Docker's own port when none is written,
/// 2375 (2376 with TLS). Fails on an empty address, userinfo, a path, query
/// or fragment, with `host` quoted in the error, its password as "***".
util::Result<std::string> tcpBaseUrl(const std::string& host, std::string addr, bool tls);

/// Fails when `path`, the socket of a unix:// host, does not fit the 108
/// bytes of a Unix socket address (107 and the closing NUL).
util::Error checkSocketPath(const std::string& host, const std::string& path);

/// One image of a listing; only what a push needs.
struct ImageSummary {
  std::string ID;
  std::vector<std::string> RepoTags;
};

/// Called when the registry refused the credentials of a push: returns the
/// credentials to retry with once, or an error.
using PrivilegeFunc = std::function<util::Result<std::string>()>;

/// The Engine API client. Each call takes a context; once it is cancelled
/// or past its deadline, the call (and the reading of a push stream) ends
/// with the context's error. A daemon's error reply comes back as "Error
/// response from daemon: " and its message (JSON {"message"} or plain text);
/// a request that got no reply as "<Method> <path> on <host>: <reason>".
///
/// Daemons that refuse the client's API version as too old (status 400 and
/// a message saying so) are asked for their oldest accepted version
/// (GET /version, "MinAPIVersion", under the same context), which the client
/// then uses for the failed call, retried once, and every later one.
class Client {
 public:
  /// A client for `host` ("unix:///path" or "tcp://host:port"), API version
  /// `version` ("v1.20" or "1.20"), `headers` sent with every request. Fails
  /// on another scheme, an empty or too long socket path, an address that
  /// tcpBaseUrl refuses, a malformed version, or a TLS file of a tcp:// host
  /// that is not a regular file ("Docker TLS file cannot be read: open PATH:
  /// not a regular file"); nothing is sent.
  static util::Result<Client> New(const std::string& host, const std::string& version,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const TlsSettings& tls = {});

  /// A client over `transport` with `baseUrl` ("http://docker"); for tests.
  Client(http::TransportPtr transport, std::string baseUrl, std::string host, std::string version,
         std::vector<std::pair<std::string, std::string>> headers);

  /// Images (not intermediate ones) whose reference matches `match`
  /// ("name:tag").
  util::Result<std::vector<ImageSummary>> ImageList(const util::Context& ctx,
                                                    const std::string& match);
  /// Tags image `image` (id or reference) as `ref` ("repo[:tag]").
  util::Error ImageTag(const util::Context& ctx, const std::string& image, const std::string& ref);
  /// Starts pushing `ref` (one tag) with `registryAuth` as X-Registry-Auth
  /// and returns the progress stream, which the caller closes.
  util::Result<std::unique_ptr<http::Body>> ImagePush(const util::Context& ctx,
                                                      const std::string& ref,
                                                      const std::string& registryAuth,
                                                      const PrivilegeFunc& privilege);
  /// Removes the tag `ref`: not forced, untagged parents kept.
  util::Error ImageRemove(const util::Context& ctx, const std::string& ref);

  /// The API version in use ("1.20"), after any negotiation.
  const std::string& version() const { return version_; }

 private:
  struct Call {
    std::string method;
    std::string path;   ///< below the version prefix, escaped
    std::string query;  ///< encoded, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using CallFor = std::function<Call(const std::string& version)>;

  util::Result<std::unique_ptr<http::Response>> send(const util::Context& ctx, const Call& call,
                                                     bool versioned);
  /// Sends the call made for the version in use; negotiates on "too old".
  util::Result<std::unique_ptr<http::Response>> call(const util::Context& ctx, const CallFor& make);
  /// Sends and wants a 2xx reply, whose body is drained and closed.
  util::Error callNoBody(const util::Context& ctx, const CallFor& make);
  /// The oldest version the daemon accepts, or an error.
  util::Result<std::string> minVersion(const util::Context& ctx);

  http::TransportPtr transport_;
  std::string baseUrl_;
  std::string host_;
  std::string version_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace docker
