#pragma once
// Records of the hub API: apps, versions and instances, decoded from JSON
// by key (unknown keys ignored, missing keys keep their values).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace hub {

struct QuotaInfo {
  uint32_t MaxDuplication = 0;
};

struct FlavorResource {
  uint64_t Cpu = 0, Mem = 0, Net = 0, Disk = 0, Iops = 0;
};

struct FlavorInfo {
  std::string Name;
  FlavorResource Resource;
};

/// The full description of one app.
struct VelkInfo {
  std::string Velk;
  uint32_t Owner = 0;
  uint8_t AclMode = 0;
  std::vector<uint32_t> AclList;
  int64_t CreateTime = 0;  ///< nanoseconds since the Unix epoch
  uint8_t Method = 0;
  std::string Url;
  std::string Desc;
  uint32_t Duplication = 0;
  QuotaInfo Quota;
  uint32_t Version = 0;
  FlavorInfo Flavor;
  std::map<std::string, std::string> Envs;
};

struct VelkInfoDigest {
  std::string Velk;
  uint32_t Owner = 0;
  uint8_t AclMode = 0;
  std::vector<uint32_t> AclList;
  int64_t CreateTime = 0;
  std::string Desc;
};

struct VelkBrief {
  std::string Velk;
  uint32_t Owner = 0;
  uint8_t AclMode = 0;
  uint32_t AclCount = 0;  ///< under "acl_list": the length of the list
  int64_t CreateTime = 0;
  int32_t Duplication = 0;
};

struct HouseInfo {
  std::string HouseName;
  std::string HouseHost;
  int64_t LastHeartBeat = 0;
  bool ReadOnly = false;
};

/// Build state of one version.
enum ImageState : int32_t { ImageBuilding = 0, ImageBuildFailed = 1, ImageBuildSuccess = 2 };
/// "building", "build failed", "build success" or "unknown".
std::string String(int32_t state);

struct ImageInfo {
  int32_t State = 0;
  int32_t Version = 0;
  int64_t CreateAt = 0;  ///< nanoseconds since the Unix epoch
  std::string Desc;
};

struct ImgInfoRet {
  std::vector<ImageInfo> Images;
};

struct PushRet {
  std::string Token;
  std::string ImageName;
  bool UpdateState = false;
  std::string RegistryAddress;
};

struct BuildRet {
  std::string Token;
};

struct BuildLogRet {
  std::string LogUrl;
};

struct RmVersionRet {
  uint32_t Version = 0;
  std::string Message;
};

struct InstanceState {
  int32_t Index = 0;
  std::string State;
  std::string Error;
  std::string Flavor;
  uint32_t Version = 0;
  int64_t StartedAt = 0;  ///< seconds since the Unix epoch
};

struct InstanceInfo {
  std::string Uapp;
  uint32_t Uid = 0;
  int32_t Index = 0;
  uint32_t Version = 0;
  std::string HouseName;
  std::string DesiredState;
  std::string Flavor;
  int64_t CreatedAt = 0;
};

util::Error fromJson(const nlohmann::json& v, QuotaInfo& out);
util::Error fromJson(const nlohmann::json& v, FlavorResource& out);
util::Error fromJson(const nlohmann::json& v, FlavorInfo& out);
util::Error fromJson(const nlohmann::json& v, VelkInfo& out);
util::Error fromJson(const nlohmann::json& v, VelkInfoDigest& out);
util::Error fromJson(const nlohmann::json& v, VelkBrief& out);
util::Error fromJson(const nlohmann::json& v, HouseInfo& out);
util::Error fromJson(const nlohmann::json& v, ImageInfo& out);
util::Error fromJson(const nlohmann::json& v, ImgInfoRet& out);
util::Error fromJson(const nlohmann::json& v, PushRet& out);
util::Error fromJson(const nlohmann::json& v, BuildRet& out);
util::Error fromJson(const nlohmann::json& v, BuildLogRet& out);
util::Error fromJson(const nlohmann::json& v, RmVersionRet& out);
util::Error fromJson(const nlohmann::json& v, InstanceState& out);
util::Error fromJson(const nlohmann::json& v, InstanceInfo& out);

}  // namespace hub
