// The decoders of hub replies: every record type from arbitrary JSON text,
// alone and in arrays, and the error text of an error reply's body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/records.h"
#include "rpc/body.h"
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
  auto body = rpc::stringBody(text);
  (void)rpc::parseError(*body);
  util::Result<nlohmann::json> doc = util::parseJson(text);
  if (!doc.ok()) {
    return 0;
  }
  const nlohmann::json& v = doc.value();
  switch (data[0] % 14) {
    case 0: decode<hub::QuotaInfo>(v); break;
    case 1: decode<hub::FlavorResource>(v); break;
    case 2: decode<hub::FlavorInfo>(v); break;
    case 3: decode<hub::VelkInfo>(v); break;
    case 4: decode<hub::VelkInfoDigest>(v); break;
    case 5: decode<hub::VelkBrief>(v); break;
    case 6: decode<hub::HouseInfo>(v); break;
    case 7: decode<hub::ImageInfo>(v); break;
    case 8: decode<hub::ImgInfoRet>(v); break;
    case 9: decode<hub::PushRet>(v); break;
    case 10: decode<hub::BuildRet>(v); break;
    case 11: decode<hub::BuildLogRet>(v); break;
    case 12: decode<hub::RmVersionRet>(v); break;
    default: decode<hub::InstanceState>(v); break;
  }
  return 0;
}
