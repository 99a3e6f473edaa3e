// The decoders of hub replies: every record type from arbitrary JSON text,
// alone and in arrays, and the error text of an error reply's body.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "http/body.h"
#include "hub/records.h"
#include "rpc/error_info.h"
#include "util/json_fields.h"

namespace {

template <class T>
void decode(const nlohmann::json& doc) {
  T one;
  (void)util::decodeJson(doc, one);
  std::vector<T> many;
  (void)util::decodeJson(doc, many);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto body = http::stringBody(text);
  (void)rpc::parseError(*body);
  util::Result<nlohmann::json> doc = util::parseJson(text);
  if (!doc.ok()) {
    return 0;
  }
  const nlohmann::json& v = doc.value();
  // One decoder per record type; the first byte picks which.
  static constexpr void (*decoders[])(const nlohmann::json&) = {
      decode<hub::QuotaInfo>,    decode<hub::FlavorResource>, decode<hub::FlavorInfo>,
      decode<hub::VelkInfo>,     decode<hub::VelkInfoDigest>, decode<hub::VelkBrief>,
      decode<hub::HouseInfo>,    decode<hub::ImageInfo>,      decode<hub::ImgInfoRet>,
      decode<hub::PushRet>,      decode<hub::BuildRet>,       decode<hub::BuildLogRet>,
      decode<hub::RmVersionRet>, decode<hub::InstanceState>,
  };
  decoders[data[0] % std::size(decoders)](v);
  return 0;
}
