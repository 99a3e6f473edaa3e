#pragma once
// The tool's error record, the usage wrapper and server-message translation.

#include <string>

#include "cli/command.h"
#include "logging/request_logger.h"
#include "util/error.h"

namespace cmdkit {

/// The codes of VelkCliError.
constexpr int ErrLocal = -1;   ///< a local failure
constexpr int ErrRemote = -2;  ///< a failed remote call: the text ends with the request id
constexpr int ErrUsage = -3;   ///< a usage error: wrapError appends the command's usage

/// What every command returns on failure, with one of the codes above.
class VelkCliError : public util::ErrorValue {
 public:
  VelkCliError(std::string reqId, int errCode, std::string message)
      : ReqId(std::move(reqId)), ErrCode(errCode), Message(std::move(message)) {}
  std::string text() const override;

  std::string ReqId;
  int ErrCode;
  std::string Message;
};

/// Shorthands for the three kinds. remoteError's message is shown as
/// util::shownErrorText (controls escaped, cut at 4 KiB).
util::Error localError(std::string message);
util::Error remoteError(std::string reqId, std::string message);
util::Error usageError(std::string message);

/// The -2 error of a failed remote call: `prefix` followed by the call's
/// error text translated for `kind`, with the logger's request id.
util::Error remoteFailure(const logging::xlog::Logger& xl, const std::string& prefix,
                          const util::Error& err, int kind);

/// Selects a server-message table; values are single bits.
enum VelkCMD : int {
  CmdRegister = 1 << 0,
  CmdUnregister = 1 << 1,
  CmdApply = 1 << 2,
  CmdUnapply = 1 << 3,
  CmdBuild = 1 << 4,
  CmdDesc = 1 << 5,
  CmdFlavor = 1 << 6,
  CmdACL = 1 << 7,
  CmdInfo = 1 << 8,
  CmdList = 1 << 9,
  CmdLog = 1 << 10,
  CmdLogin = 1 << 11,
  CmdState = 1 << 12,
  CmdStart = 1 << 13,
  CmdStop = 1 << 14,
  CmdUpgrade = 1 << 15,
  CmdVersion = 1 << 16,
  CmdEnv = 1 << 17,
  CmdResize = 1 << 18,
  CmdPushImage = 1 << 19,
  CmdPushImageDone = 1 << 20,
};

/// The table's sentence for `originalErr` (whole-string match), or
/// `originalErr` itself; an unlisted kind translates nothing.
std::string readableErrorMsg(const std::string& originalErr, int cmd);

/// A -3 error of `cmd` with the command's usage appended; every other result
/// unchanged.
util::Error withUsage(util::Error err, const cli::Command& cmd);

/// The run function `run` whose result goes through withUsage.
cli::RunFunc wrapError(cli::RunFunc run);

}  // namespace cmdkit
