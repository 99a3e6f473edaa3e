#include "cmdkit/app_names.h"

#include "cmdkit/errdef.h"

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
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return checkAppName(args[0]);
}

}  // namespace cmdkit
