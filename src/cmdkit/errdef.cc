/*
 * Builds the tool's errors and gives them their final wording. A remote failure passes from
 * remoteFailure through readableErrorMsg, which swaps known server texts for table sentences, to
 * remoteError, which escapes and shortens the result. A usage error instead gains the command's
 * usage on its way out of wrapError.
 */
#include "cmdkit/errdef.h"

#include "cmdkit/error_tables.h"
#include "util/display_text.h"

namespace cmdkit {

// The id is added here, after remoteError has shortened Message, so the cut cannot remove it.
std::string VelkCliError::text() const {
  if (ErrCode == ErrRemote) {
    return Message + "\nRequest ID: " + ReqId;
  }
  return Message;
}

util::Error localError(std::string message) {
  return util::Error::make<VelkCliError>("", ErrLocal, std::move(message));
}

util::Error remoteError(std::string reqId, std::string message) {
  // The message carries a server's text: no escape sequence of it may reach
  // the terminal, and an error page of megabytes is no message.
  return util::Error::make<VelkCliError>(std::move(reqId), ErrRemote,
                                         util::shownErrorText(message));
}

util::Error usageError(std::string message) {
  return util::Error::make<VelkCliError>("", ErrUsage, std::move(message));
}

std::string readableErrorMsg(const std::string& originalErr, int cmd) {
  for (const ServerMessage& m : messageTable(cmd)) {
    if (m.server == originalErr) {
      return std::string(m.shown);
    }
  }
  return originalErr;
}

// The result is a plain error without a code, so a second pass adds no second usage block.
util::Error withUsage(util::Error err, const cli::Command& cmd) {
  const auto* ve = err.as<VelkCliError>();
  if (ve == nullptr || ve->ErrCode != ErrUsage) {
    return err;
  }
  return util::Error::plain(ve->text() + "\nSee '" + cmd.commandPath() +
                            " --help'.\n\nUsage:  " + cmd.plainUseLine() + "\n\n" + cmd.shortText);
}

cli::RunFunc wrapError(cli::RunFunc run) {
  return [run = std::move(run)](cli::Command& c, const std::vector<std::string>& args) {
    return withUsage(run(c, args), c);
  };
}

// The prefix goes on after the lookup, because the tables match whole texts: "Failed: bad token"
// would match no row.
util::Error remoteFailure(const logging::xlog::Logger& xl, const std::string& prefix,
                          const util::Error& err, int kind) {
  return remoteError(xl.reqId(), prefix + readableErrorMsg(err.text(), kind));
}

}  // namespace cmdkit
