#pragma once
// The Decoder that fills a record. Apart from call.h because it needs the
// whole JSON library, which most users of the RPC client never see.

#include <type_traits>
#include <vector>

#include "rpc/call.h"
#include "util/json_fields.h"

namespace rpc {

template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};

/// A Decoder that fills `out` by util::decodeJson; `out` must outlive it.
/// A reply for a list (a std::vector, or a record that holds one, given
/// `maxBytes` of http::kListReplyLimit) may be longer than one for a record.
template <class T>
Decoder into(T& out, size_t maxBytes = 0) {
  if (maxBytes == 0) {
    maxBytes = IsList<T>::value ? http::kListReplyLimit : http::kRecordReplyLimit;
  }
  return Decoder([&out](const nlohmann::json& v) { return util::decodeJson(v, out); }, maxBytes);
}

}  // namespace rpc
