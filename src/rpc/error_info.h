#pragma once
// The error value of a reply that is not a success.

#include <cstdint>
#include <string>
#include <vector>

#include "http/transport.h"
#include "util/error.h"

namespace rpc {

/// The record of a failed reply (status, request id, server text). Not
/// auth::errors::ErrorInfo, which chains errors of the property store and login.
class ErrorInfo : public util::ErrorValue {
 public:
  std::string err;                   ///< error text of a JSON error body, or ""
  std::string reqid;                 ///< first X-Reqid of the reply
  std::vector<std::string> details;  ///< every X-Log of the reply, in order
  int32_t code = 0;                  ///< HTTP status

  /// `err` when set, else the standard reason phrase of `code` ("" if none).
  std::string text() const override;
  /// {"error":..,"reqid":..,"details":[..] or null,"code":..} in that order.
  std::string errorDetail() const;
  int httpCode() const { return code; }
};

/// The ErrorInfo of `resp` without its `err`: status, X-Reqid and X-Log.
ErrorInfo errorInfoOf(const http::Response& resp);

/// True when the reply may carry a JSON error text: status 300 or more, a
/// length that is not 0 (unknown counts), and the media type of
/// Content-Type exactly "application/json".
bool hasJsonErrorBody(const http::Response& resp);

/// The text of an error body: its "error" member when the whole body is a
/// JSON object whose "error" is a string, else the whole body unchanged, or
/// the read error's text.
std::string parseError(http::Body& body);

/// The ErrorInfo for `resp`, its `err` taken by parseError when
/// hasJsonErrorBody. Reads the body but does not close it.
util::Error responseError(http::Response& resp);

}  // namespace rpc
