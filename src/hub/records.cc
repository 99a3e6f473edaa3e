/*
 * Maps the hub's JSON objects onto the record structs. Each fromJson lists pairs of key and member
 * through field(), and fields() runs them in order until one fails. Nested records and lists are
 * listed like plain members, with util::getField doing the conversion for each. String() stands
 * apart and turns a numeric build state into text.
 */
#include "hub/records.h"

#include "util/json_fields.h"

namespace hub {
namespace {

// Decodes the listed members in order and stops at the first failure.
template <class... Fields>
util::Error fields(const nlohmann::json& v, Fields&&... f) {
  // Starts as "no error". The fold below runs left to right and skips the remaining members once
  // err is set, but keeps what was already stored: if "acl_mode" is 300 in a VelkInfo, Velk and
  // Owner are filled while AclList and later members are untouched. A record is therefore usable
  // only when no error came back.
  util::Error err;
  ((err = err ? err : f(v)), ...);
  return err;
}

template <class T>
auto field(std::string_view key, T& out) {
  // Holds a reference to the member and a view of the key, so it must be run while both exist, as
  // fields() does within the same expression.
  return [key, &out](const nlohmann::json& v) { return util::getField(v, key, out); };
}

}  // namespace

// Takes the raw number instead of the enum, so that a state outside 0 to 2, such as 7, falls
// through to "unknown".
std::string String(int32_t state) {
  switch (state) {
    case ImageBuilding:
      return "building";
    case ImageBuildFailed:
      return "build failed";
    case ImageBuildSuccess:
      return "build success";
    default:
      return "unknown";
  }
}

util::Error fromJson(const nlohmann::json& v, QuotaInfo& o) {
  return fields(v, field("max_duplication", o.MaxDuplication));
}

// All five members have the same type, so the compiler would not notice two swapped keys.
util::Error fromJson(const nlohmann::json& v, FlavorResource& o) {
  return fields(v, field("cpu", o.Cpu), field("mem", o.Mem), field("net", o.Net),
                field("disk", o.Disk), field("iops", o.Iops));
}

util::Error fromJson(const nlohmann::json& v, FlavorInfo& o) {
  return fields(v, field("name", o.Name), field("resource", o.Resource));
}

// The listing order decides which error is reported when several members are bad.
util::Error fromJson(const nlohmann::json& v, VelkInfo& o) {
  return fields(v, field("velk", o.Velk), field("owner", o.Owner), field("acl_mode", o.AclMode),
                field("acl_list", o.AclList), field("create_time", o.CreateTime),
                field("method", o.Method), field("url", o.Url), field("desc", o.Desc),
                field("duplication", o.Duplication), field("quota", o.Quota),
                field("version", o.Version), field("flavor", o.Flavor), field("envs", o.Envs));
}

util::Error fromJson(const nlohmann::json& v, VelkInfoDigest& o) {
  return fields(v, field("velk", o.Velk), field("owner", o.Owner), field("acl_mode", o.AclMode),
                field("acl_list", o.AclList), field("create_time", o.CreateTime),
                field("desc", o.Desc));
}

// "acl_list" is a number here but an array in VelkInfo and VelkInfoDigest, so this decoder and
// theirs cannot stand in for each other.
util::Error fromJson(const nlohmann::json& v, VelkBrief& o) {
  return fields(v, field("velk", o.Velk), field("owner", o.Owner), field("acl_mode", o.AclMode),
                field("acl_list", o.AclCount), field("create_time", o.CreateTime),
                field("duplication", o.Duplication));
}

util::Error fromJson(const nlohmann::json& v, HouseInfo& o) {
  return fields(v, field("house_name", o.HouseName), field("house_host", o.HouseHost),
                field("last_heartbeat", o.LastHeartBeat), field("read_only", o.ReadOnly));
}

// State stays a plain number for String(). If the key is missing in a fresh record it remains 0,
// which reads as "building".
util::Error fromJson(const nlohmann::json& v, ImageInfo& o) {
  return fields(v, field("state", o.State), field("version", o.Version),
                field("create_at", o.CreateAt), field("desc", o.Desc));
}

// The list sits under "images" in an object, unlike the bare array that List receives.
util::Error fromJson(const nlohmann::json& v, ImgInfoRet& o) {
  return fields(v, field("images", o.Images));
}

util::Error fromJson(const nlohmann::json& v, PushRet& o) {
  return fields(v, field("token", o.Token), field("image_name", o.ImageName),
                field("update_state", o.UpdateState), field("registry_address", o.RegistryAddress));
}

util::Error fromJson(const nlohmann::json& v, BuildRet& o) {
  return fields(v, field("token", o.Token));
}

util::Error fromJson(const nlohmann::json& v, BuildLogRet& o) {
  return fields(v, field("log_url", o.LogUrl));
}

util::Error fromJson(const nlohmann::json& v, RmVersionRet& o) {
  return fields(v, field("version", o.Version), field("message", o.Message));
}

// "flavor" is just a name here, not the nested object of VelkInfo, and "state" is text, unrelated
// to ImageState.
util::Error fromJson(const nlohmann::json& v, InstanceState& o) {
  return fields(v, field("index", o.Index), field("state", o.State), field("error", o.Error),
                field("flavor", o.Flavor), field("version", o.Version),
                field("started_at", o.StartedAt));
}

util::Error fromJson(const nlohmann::json& v, InstanceInfo& o) {
  return fields(v, field("uapp", o.Uapp), field("uid", o.Uid), field("index", o.Index),
                field("version", o.Version), field("house_name", o.HouseName),
                field("desired_state", o.DesiredState), field("flavor", o.Flavor),
                field("created_at", o.CreatedAt));
}

}  // namespace hub
