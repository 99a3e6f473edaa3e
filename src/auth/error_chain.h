#pragma once
// Error chains of the environment library: an error, the command that was
// being done, and an optional further reason, shown in login messages.

#include <string>
#include <vector>

#include "util/error.h"

namespace auth::errors {

/// An error that offers a detailed text.
class DetailedError {
 public:
  virtual ~DetailedError() = default;
  virtual std::string errorDetail() const = 0;
};

/// An error that wraps an underlying cause.
class CausedError {
 public:
  virtual ~CausedError() = default;
  virtual util::Error cause() const = 0;
};

/// One link of a chain: `Err` met while doing `Cmd`, with `Why` as the
/// further reason. Not rpc::ErrorInfo, which is a failed reply's record.
class ErrorInfo : public util::ErrorValue, public DetailedError, public CausedError {
 public:
  ErrorInfo(util::Error err, util::Error why, std::vector<std::string> cmd)
      : Err(std::move(err)), Why(std::move(why)), Cmd(std::move(cmd)) {}
  /// The underlying error's text.
  std::string text() const override { return Err.text(); }
  /// " ==> " + text + " ~ " + the command texts, then a line end and the
  /// detail of `Why` when set.
  std::string errorDetail() const override;
  util::Error cause() const override { return Err; }

  util::Error Err;
  util::Error Why;
  std::vector<std::string> Cmd;
};

/// A new ErrorInfo around the innermost cause of `err`.
util::Error Info(const util::Error& err, std::string cmd);

/// The detailed text of `err`: its own when it offers one, else " ==> " + text.
std::string Detail(const util::Error& err);

}  // namespace auth::errors
