#include "commands/instance_range.h"

#include "commands/flags.h"

namespace commands {

void addRangeFlags(cli::Command& cmd, const std::string& verb) {
  cmd.flags().intVarP(&flags::instIndex, "index", 'i', 0,
                      "Index of the velk app to " + verb +
                          ", if -r/--range parameter supplied, this parameter would be ignored.");
  cmd.flags().stringVarP(&flags::instRange, "range", 'r', "",
                         "Range of instances to " + verb + ", in this format: <start>:<end>");
}

util::Error checkOneApp(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return {};
}

}  // namespace commands
