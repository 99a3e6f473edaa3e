#pragma once
// The Decoder that fills a record. Apart from call.h because it needs the
// whole JSON library, which most users of the RPC client never see.

#include "rpc/call.h"
#include "util/json_fields.h"

namespace rpc {

/// A Decoder that fills `out` by util::decodeJson; `out` must outlive it.
template <class T>
Decoder into(T& out) {
  return [&out](const nlohmann::json& v) { return util::decodeJson(v, out); };
}

}  // namespace rpc
