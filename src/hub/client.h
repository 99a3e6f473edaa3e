/*
 * Gives hub operations typed methods that report their outcome as a util::Error, or as a
 * util::Result when the reply carries data. Host, Prefix and Conn have to be set before the first
 * call; the operations are const and do not reassign them. A call builds its path, joins it to the
 * base with url() and sends its parameters as a form body or in the query. JSON replies are
 * decoded into the types of hub/records.h, while GetLogs and Log hand the raw body to the caller.
 */
#pragma once
// The hub API client: one HTTP request per operation, sent through the RPC
// layer. Request URL = Host + Prefix + path, joined as plain strings.

#include <cstdint>
#include <string>
#include <vector>

#include "hub/records.h"
#include "rpc/client.h"
#include "rpc/logger.h"
#include "util/error.h"

namespace hub {

class Client {
 public:
  std::string Host;    ///< base URL without a trailing "/"
  std::string Prefix;  ///< placed between Host and every path; may be empty
  rpc::Client Conn;

  // Apps.
  util::Error Register(rpc::Logger* l, const std::string& velk, int32_t aclMode,
                       const std::string& desc) const;
  util::Error Unregister(rpc::Logger* l, const std::string& velk) const;
  util::Error Apply(rpc::Logger* l, const std::string& velk) const;
  util::Error Unapply(rpc::Logger* l, const std::string& velk) const;
  // Names only, from a bare JSON array of strings; "[]" is a success with an empty vector, not an
  // error.
  util::Result<std::vector<std::string>> List(rpc::Logger* l) const;
  util::Result<std::vector<VelkInfoDigest>> ListSelf(rpc::Logger* l) const;
  // A key absent from the reply leaves the member at its default, so a zero or empty member can
  // also mean that the hub did not send it.
  util::Result<VelkInfo> Info(rpc::Logger* l, const std::string& velk) const;
  // `operation` travels as the form field "op". The form is escaped, so a value may contain "=":
  // "x=y" is sent as value=x%3Dy.
  util::Error ChangeEnv(rpc::Logger* l, const std::string& velk, const std::string& operation,
                        const std::string& key, const std::string& value) const;
  // The argument is 32 bits wide but VelkInfo holds the mode in 8, so Info fails to decode a reply
  // whose mode is over 255.
  util::Error ChangeAclmode(rpc::Logger* l, const std::string& velk, int32_t aclMode) const;
  util::Error ChangeMethod(rpc::Logger* l, const std::string& velk, int32_t method) const;
  /// The app's description when `ver` < 1, else that version's.
  util::Error ChangeDesc(rpc::Logger* l, const std::string& velk, int32_t ver,
                         const std::string& desc) const;
  util::Error ChangeUrl(rpc::Logger* l, const std::string& velk, const std::string& url) const;
  // Absence is a value and failure an error: test ok() before reading the bool, or a failed
  // request may be taken for an answer.
  util::Result<bool> CheckVelkExist(rpc::Logger* l, const std::string& velk) const;
  // The flavor goes into the query, as in /velks/a?flavor=M2C4, and the body stays empty.
  util::Error SwitchVelkFlavor(rpc::Logger* l, const std::string& velk,
                               const std::string& flavor) const;
  util::Result<std::vector<VelkBrief>> QueryVelks(rpc::Logger* l, uint32_t uid) const;
  util::Result<std::vector<HouseInfo>> Houses(rpc::Logger* l) const;
  util::Error Quota(rpc::Logger* l, const std::string& velk, int32_t maxDuplication) const;
  util::Error ProviderQuota(rpc::Logger* l, const std::string& uid, const std::string& quota) const;
  util::Error Migrate(rpc::Logger* l, const std::string& instanceId, const std::string& src,
                      const std::string& dest) const;
  util::Error Bind(rpc::Logger* l, const std::string& velk, const std::string& bucket,
                   const std::string& key) const;
  util::Error Setbase(rpc::Logger* l, const std::string& velk, const std::string& baseImage) const;

  // Images and versions.
  util::Result<PushRet> Push(rpc::Logger* l, const std::string& velk,
                             const std::string& desc) const;
  // Addressed by image name rather than by app: the path is /velks/dockerimage/state, and the
  // name, outcome and duration are form fields.
  util::Error PushDone(rpc::Logger* l, const std::string& imageName, bool success,
                       int64_t pushDuration) const;
  util::Result<BuildRet> Build(rpc::Logger* l, const std::string& velk) const;
  /// The build log's download address.
  util::Result<std::string> Buildlog(rpc::Logger* l, const std::string& velk, int32_t ver) const;
  /// All versions when `ver` is 0.
  util::Result<ImgInfoRet> ImageInfo(rpc::Logger* l, const std::string& velk, int32_t ver) const;
  util::Error SwitchVelkVer(rpc::Logger* l, const std::string& velk, int32_t ver) const;
  util::Result<std::vector<RmVersionRet>> RmVersion(rpc::Logger* l, const std::string& velk,
                                                    const std::vector<std::string>& versions) const;

  // Instances.
  util::Result<std::vector<InstanceState>> Resize(rpc::Logger* l, const std::string& velk,
                                                  int32_t duplication) const;
  // Both indexes are sent unchanged as index_start and index_end; start 2 and end 4 give
  // index_end=4&index_start=2.
  util::Result<std::vector<InstanceState>> Start(rpc::Logger* l, const std::string& velk,
                                                 int32_t indexStart, int32_t indexEnd) const;
  util::Result<std::vector<InstanceState>> Stop(rpc::Logger* l, const std::string& velk,
                                                int32_t indexStart, int32_t indexEnd) const;
  // Version 0 is not treated as "unset" here: it is sent as upgrade_version=0.
  util::Result<std::vector<InstanceState>> Upgrade(rpc::Logger* l, const std::string& velk,
                                                   int32_t indexStart, int32_t indexEnd,
                                                   int32_t upgradeVersion) const;
  util::Result<std::vector<InstanceState>> State(rpc::Logger* l, const std::string& velk,
                                                 int32_t indexStart, int32_t indexEnd) const;
  util::Result<std::vector<InstanceInfo>> FindInstances(rpc::Logger* l, const std::string& uapp,
                                                        int32_t index) const;

  // Logs: a 2xx reply's body comes back open and unread; the caller closes it.
  struct GetLogsOptions {
    std::string Type;
    int32_t Tail = 0;
    bool Stream = false;
  };
  util::Result<std::unique_ptr<http::Body>> GetLogs(rpc::Logger* l, const std::string& velk,
                                                    int32_t index,
                                                    const GetLogsOptions& opts) const;
  /// The log service's run log: the realtime path with the version when
  /// following, else the window [from, to].
  util::Result<std::unique_ptr<http::Body>> Log(rpc::Logger* l, const std::string& velk,
                                                bool follow, int32_t version,
                                                const std::string& from,
                                                const std::string& to) const;

 private:
  std::string url(const std::string& path) const { return Host + Prefix + path; }
  // The name must end up as a single escaped path segment: "a b/c" is requested as
  // /velks/a%20b%2Fc, because a raw "/" would split it in two.
  std::string velkPath(const std::string& velk) const;
  // `ret` may be left out by operations that return only an error.
  util::Error post(rpc::Logger* l, const std::string& path, const util::Values& form,
                   const rpc::Decoder& ret = {}) const;
  // Start and Upgrade share the path /velks/<name>/action and are told apart by the form's
  // "command" field.
  util::Result<std::vector<InstanceState>> action(rpc::Logger* l, const std::string& velk,
                                                  const util::Values& form) const;
  // The body is owned by the returned pointer; a reply outside 2xx becomes an error instead of a
  // body.
  util::Result<std::unique_ptr<http::Body>> stream(rpc::Logger* l, const std::string& path,
                                                   const util::Values& form) const;
};

}  // namespace hub
