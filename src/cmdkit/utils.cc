/*
 * Helpers the commands share: checks of app names, console output, the error of a failed remote
 * call and the text of times and access modes. The name checks build on checkAppName and return an
 * empty Error when the names are acceptable.
 */
#include "cmdkit/utils.h"

#include "cmdkit/errdef.h"
#include "util/console.h"

namespace cmdkit {

util::Error missingAppName() {
  return usageError("Missing velk app name, run `zvelkctl list` to find one.");
}

util::Error moreThanOneApp() {
  return usageError("More than one velk apps provided, only one at a time.");
}

util::Error checkAppName(const std::string& app) {
  // The name becomes one segment of a hub path: "", "." and ".." would
  // address the app collection or the route above it instead of the app.
  if (app.empty() || app == "." || app == "..") {
    return localError("Invalid velk app name '" + app +
                      "': an app name cannot be empty, '.' or '..'.");
  }
  return {};
}

// Stops at the first bad name, so `a .. b` is refused as a whole before a worker acts on `a`.
util::Error checkAppNames(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  for (const auto& app : args) {
    if (util::Error err = checkAppName(app)) {
      return err;
    }
  }
  return {};
}

util::Error checkOneApp(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  // The count is checked before the name, so `.. b` gives the error for too many apps, not the one
  // for a bad name.
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return checkAppName(args[0]);
}

void println(const std::string& text) { *util::console().out << text << '\n'; }
void print(const std::string& text) { *util::console().out << text; }

util::Error remoteFailure(const logging::xlog::Logger& xl, const std::string& prefix,
                          const util::Error& err, int kind) {
  return remoteError(xl.reqId(), prefix + readableErrorMsg(err.text(), kind));
}

std::string formatLocalTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return std::string(buf, n);
}

std::string formatLocalTimeNs(int64_t nanos) {
  int64_t sec = nanos / 1'000'000'000;
  int64_t frac = nanos % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder. For -1
  // ns, sec is 0 and frac -1; borrowing a second gives -1 and 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --sec;
  }
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[96];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out(buf, n);
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // The leading zeros must be restored before the trailing ones go: 5000000 ns is padded to
    // "005000000" and cut to "005", giving ".005". Since frac is not zero, a nonzero digit is
    // always found.
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  // The zone is formatted separately because the fraction belongs between the seconds and the
  // offset.
  n = std::strftime(buf, sizeof buf, " %z %Z", &tm);
  return out + std::string(buf, n);
}

std::string aclModeName(int mode) {
  switch (mode) {
    case 0:
      return "PUBLIC";
    case 1:
      return "PROTECTED";
    case 2:
      return "PRIVATE";
    default:
      return "UNKNOWN";
  }
}

}  // namespace cmdkit
