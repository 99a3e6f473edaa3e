#include "hub/client.h"

#include "rpc/decode_into.h"
#include "util/url.h"

namespace hub {
namespace {

std::string num(int64_t n) { return std::to_string(n); }
std::string boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string Client::velkPath(const std::string& velk) const {
  return "/velks/" + util::pathEscape(velk);
}

util::Error Client::post(rpc::Logger* l, const std::string& path, const util::Values& form,
                         const rpc::Decoder& ret) const {
  return Conn.callWithForm(l, ret, "POST", url(path), form);
}

util::Error Client::Register(rpc::Logger* l, const std::string& velk, int32_t aclMode,
                             const std::string& desc) const {
  return post(l, "/velks", {{"velk", {velk}}, {"acl_mode", {num(aclMode)}}, {"desc", {desc}}});
}

util::Error Client::Unregister(rpc::Logger* l, const std::string& velk) const {
  return Conn.call(l, {}, "DELETE", url(velkPath(velk)));
}

util::Error Client::Apply(rpc::Logger* l, const std::string& velk) const {
  return Conn.call(l, {}, "POST", url(velkPath(velk) + "/apply"));
}

util::Error Client::Unapply(rpc::Logger* l, const std::string& velk) const {
  return Conn.call(l, {}, "POST", url(velkPath(velk) + "/unapply"));
}

util::Result<std::vector<std::string>> Client::List(rpc::Logger* l) const {
  std::vector<std::string> names;
  util::Error err = Conn.call(l, rpc::into(names), "GET", url("/velks"));
  return {std::move(names), err};
}

util::Result<std::vector<VelkInfoDigest>> Client::ListSelf(rpc::Logger* l) const {
  std::vector<VelkInfoDigest> apps;
  util::Error err = Conn.call(l, rpc::into(apps), "GET", url("/velks/self"));
  return {std::move(apps), err};
}

util::Result<VelkInfo> Client::Info(rpc::Logger* l, const std::string& velk) const {
  VelkInfo info;
  util::Error err = Conn.call(l, rpc::into(info), "GET", url(velkPath(velk)));
  return {std::move(info), err};
}

util::Error Client::ChangeEnv(rpc::Logger* l, const std::string& velk, const std::string& operation,
                              const std::string& key, const std::string& value) const {
  return post(l, velkPath(velk) + "/env",
              {{"op", {operation}}, {"key", {key}}, {"value", {value}}});
}

util::Error Client::ChangeAclmode(rpc::Logger* l, const std::string& velk, int32_t aclMode) const {
  return post(l, velkPath(velk) + "/aclmode", {{"acl_mode", {num(aclMode)}}});
}

util::Error Client::ChangeMethod(rpc::Logger* l, const std::string& velk, int32_t method) const {
  return post(l, velkPath(velk) + "/method", {{"method", {num(method)}}});
}

util::Error Client::ChangeDesc(rpc::Logger* l, const std::string& velk, int32_t ver,
                               const std::string& desc) const {
  std::string path = velkPath(velk);
  if (ver >= 1) {
    path += "/version/" + num(ver);
  }
  return post(l, path + "/desc", {{"desc", {desc}}});
}

util::Error Client::ChangeUrl(rpc::Logger* l, const std::string& velk, const std::string& u) const {
  return post(l, velkPath(velk) + "/url", {{"url", {u}}});
}

util::Result<bool> Client::CheckVelkExist(rpc::Logger* l, const std::string& velk) const {
  bool exists = false;
  util::Error err =
      Conn.callWithForm(l, rpc::into(exists), "GET", url("/velk/exist"), {{"velk", {velk}}});
  return {exists, err};
}

util::Error Client::SwitchVelkFlavor(rpc::Logger* l, const std::string& velk,
                                     const std::string& flavor) const {
  return Conn.call(l, {}, "POST", url(velkPath(velk) + "?flavor=" + util::queryEscape(flavor)));
}

util::Result<std::vector<VelkBrief>> Client::QueryVelks(rpc::Logger* l, uint32_t uid) const {
  std::vector<VelkBrief> apps;
  util::Error err = Conn.callWithForm(l, rpc::into(apps), "GET", url("/velks/query"),
                                      {{"uid", {std::to_string(uid)}}});
  return {std::move(apps), err};
}

util::Result<std::vector<HouseInfo>> Client::Houses(rpc::Logger* l) const {
  std::vector<HouseInfo> houses;
  util::Error err = Conn.call(l, rpc::into(houses), "GET", url("/houses"));
  return {std::move(houses), err};
}

util::Error Client::Quota(rpc::Logger* l, const std::string& velk, int32_t maxDuplication) const {
  return post(l, velkPath(velk) + "/quota", {{"max_duplication", {num(maxDuplication)}}});
}

util::Error Client::ProviderQuota(rpc::Logger* l, const std::string& uid,
                                  const std::string& quota) const {
  return post(l, "/provider/" + util::pathEscape(uid) + "/quota", {{"quota", {quota}}});
}

util::Error Client::Migrate(rpc::Logger* l, const std::string& instanceId, const std::string& src,
                            const std::string& dest) const {
  return post(l, "/velks/migrate",
              {{"instance_id", {instanceId}}, {"src", {src}}, {"dest", {dest}}});
}

util::Error Client::Bind(rpc::Logger* l, const std::string& velk, const std::string& bucket,
                         const std::string& key) const {
  return post(l, velkPath(velk), {{"resource_entry", {"tolva:" + bucket + ":" + key}}});
}

util::Error Client::Setbase(rpc::Logger* l, const std::string& velk,
                            const std::string& baseImage) const {
  return post(l, velkPath(velk), {{"base_image", {baseImage}}});
}

util::Result<PushRet> Client::Push(rpc::Logger* l, const std::string& velk,
                                   const std::string& desc) const {
  PushRet ret;
  if (util::Error err =
          post(l, velkPath(velk) + "/dockerimage", {{"desc", {desc}}}, rpc::into(ret))) {
    return {PushRet{}, err};
  }
  return ret;
}

util::Error Client::PushDone(rpc::Logger* l, const std::string& imageName, bool success,
                             int64_t pushDuration) const {
  return post(l, "/velks/dockerimage/state",
              {{"image_name", {imageName}},
               {"push_duration", {num(pushDuration)}},
               {"push_success", {boolText(success)}}});
}

util::Result<BuildRet> Client::Build(rpc::Logger* l, const std::string& velk) const {
  BuildRet ret;
  util::Error err = Conn.call(l, rpc::into(ret), "GET", url(velkPath(velk) + "/new"));
  return {std::move(ret), err};
}

util::Result<std::string> Client::Buildlog(rpc::Logger* l, const std::string& velk,
                                           int32_t ver) const {
  BuildLogRet ret;
  if (util::Error err = Conn.call(l, rpc::into(ret), "GET",
                                  url(velkPath(velk) + "/buildlog?version=" + num(ver)))) {
    return {std::string(), err};
  }
  return ret.LogUrl;
}

util::Result<ImgInfoRet> Client::ImageInfo(rpc::Logger* l, const std::string& velk,
                                           int32_t ver) const {
  std::string path = velkPath(velk) + "/imageinfo";
  if (ver != 0) {
    path += "?version=" + num(ver);
  }
  ImgInfoRet ret;
  util::Error err = Conn.call(l, rpc::into(ret, http::kListReplyLimit), "GET", url(path));
  return {std::move(ret), err};
}

util::Error Client::SwitchVelkVer(rpc::Logger* l, const std::string& velk, int32_t ver) const {
  return Conn.call(l, {}, "POST", url(velkPath(velk) + "?version=" + num(ver)));
}

util::Result<std::vector<RmVersionRet>> Client::RmVersion(
    rpc::Logger* l, const std::string& velk, const std::vector<std::string>& versions) const {
  std::vector<RmVersionRet> ret;
  util::Error err = Conn.callWithForm(l, rpc::into(ret), "DELETE", url(velkPath(velk) + "/version"),
                                      {{"versions", versions}});
  return {std::move(ret), err};
}

util::Result<std::vector<InstanceState>> Client::action(rpc::Logger* l, const std::string& velk,
                                                        const util::Values& form) const {
  std::vector<InstanceState> states;
  util::Error err = post(l, velkPath(velk) + "/action", form, rpc::into(states));
  return {std::move(states), err};
}

util::Result<std::vector<InstanceState>> Client::Resize(rpc::Logger* l, const std::string& velk,
                                                        int32_t duplication) const {
  std::vector<InstanceState> states;
  util::Error err =
      post(l, velkPath(velk) + "/resize", {{"duplication", {num(duplication)}}}, rpc::into(states));
  return {std::move(states), err};
}

util::Result<std::vector<InstanceState>> Client::Start(rpc::Logger* l, const std::string& velk,
                                                       int32_t indexStart, int32_t indexEnd) const {
  return action(
      l, velk,
      {{"command", {"start"}}, {"index_start", {num(indexStart)}}, {"index_end", {num(indexEnd)}}});
}

util::Result<std::vector<InstanceState>> Client::Stop(rpc::Logger* l, const std::string& velk,
                                                      int32_t indexStart, int32_t indexEnd) const {
  return action(
      l, velk,
      {{"command", {"stop"}}, {"index_start", {num(indexStart)}}, {"index_end", {num(indexEnd)}}});
}

util::Result<std::vector<InstanceState>> Client::Upgrade(rpc::Logger* l, const std::string& velk,
                                                         int32_t indexStart, int32_t indexEnd,
                                                         int32_t upgradeVersion) const {
  return action(l, velk,
                {{"command", {"upgrade"}},
                 {"index_start", {num(indexStart)}},
                 {"index_end", {num(indexEnd)}},
                 {"upgrade_version", {num(upgradeVersion)}}});
}

util::Result<std::vector<InstanceState>> Client::State(rpc::Logger* l, const std::string& velk,
                                                       int32_t indexStart, int32_t indexEnd) const {
  return action(
      l, velk,
      {{"command", {"state"}}, {"index_start", {num(indexStart)}}, {"index_end", {num(indexEnd)}}});
}

util::Result<std::vector<InstanceInfo>> Client::FindInstances(rpc::Logger* l,
                                                              const std::string& uapp,
                                                              int32_t index) const {
  std::vector<InstanceInfo> found;
  util::Error err =
      Conn.callWithForm(l, rpc::into(found), "GET", url(velkPath(uapp) + "/instances"),
                        {{"index", {num(index)}}, {"uapp", {uapp}}});
  return {std::move(found), err};
}

util::Result<std::unique_ptr<http::Body>> Client::stream(rpc::Logger* l, const std::string& path,
                                                         const util::Values& form) const {
  auto resp = Conn.doRequestWithForm(l, "GET", url(path), form);
  if (!resp.ok()) {
    return resp.error();
  }
  http::Response& r = *resp.value();
  if (r.status >= 200 && r.status <= 299) {
    return std::move(r.body);
  }
  return rpc::callRet(l, {}, r);
}

util::Result<std::unique_ptr<http::Body>> Client::GetLogs(rpc::Logger* l, const std::string& velk,
                                                          int32_t index,
                                                          const GetLogsOptions& opts) const {
  return stream(l, velkPath(velk) + "/logs",
                {{"index", {num(index)}},
                 {"stream", {boolText(opts.Stream)}},
                 {"tail", {num(opts.Tail)}},
                 {"type", {opts.Type}}});
}

util::Result<std::unique_ptr<http::Body>> Client::Log(rpc::Logger* l, const std::string& velk,
                                                      bool follow, int32_t version,
                                                      const std::string& from,
                                                      const std::string& to) const {
  if (follow) {
    return stream(l, "/v1/realtimelog",
                  {{"fop", {velk}}, {"type", {"app"}}, {"version", {num(version)}}});
  }
  return stream(l, "/v1/log", {{"fop", {velk}}, {"from", {from}}, {"to", {to}}, {"type", {"app"}}});
}

}  // namespace hub
