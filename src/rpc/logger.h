#pragma once
// What a remote call needs of the caller's request log.

#include <string>
#include <vector>

namespace rpc {

/// Ties a call to a request log: its id goes out in X-Reqid and the reply's
/// X-Log values come back through `xput`. Calls accept a null logger.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual std::string reqId() const = 0;
  virtual void xput(const std::vector<std::string>& logs) = 0;
};

}  // namespace rpc
