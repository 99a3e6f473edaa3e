/*
 * Prints a detail sheet for each app named on the command line. One session serves all of them:
 * runInfoCmd asks the hub for one app at a time and hands the reply to printAppInfo, which turns
 * numeric codes and times into text.
 */
#include "cmdkit/record_text.h"
#include "cmdkit/shape.h"
#include "util/display_text.h"

namespace commands {

using namespace cmdkit;

namespace {

// Numbers other than 0 and 1 show as "UNKNOWN" instead of failing the sheet.
std::string methodName(int method) {
  switch (method) {
    case 0:
      return "uapp";
    case 1:
      return "url";
    default:
      return "UNKNOWN";
  }
}

// The detail sheet of one app.
void printAppInfo(const hub::VelkInfo& app) {
  println("Velk name:\t " + app.Velk);
  println("Owner:\t\t " + std::to_string(app.Owner));
  println("Version:\t " + std::to_string(app.Version));
  println("Access mode:\t " + aclModeName(app.AclMode));
  println("Access method:\t " + methodName(app.Method));
  println("Access url:\t " + app.Url);
  println("Description:\t " + app.Desc);
  // CreateTime counts nanoseconds while time_t takes seconds: 1500000000123456789 becomes
  // 1500000000, the fraction dropped.
  println("Create time:\t " +
          formatLocalTime(static_cast<std::time_t>(app.CreateTime / 1000000000)));
  println("Instance num:\t " + std::to_string(app.Duplication));
  println("Max instanceNum: " + std::to_string(app.Quota.MaxDuplication));
  println("Flavor:\t " + app.Flavor.Name);
  println("Environments:");
  for (const auto& [name, value] : app.Envs) {
    println("\t " + name + " = " + value);
  }
  // Gathered into one string because println ends the line; with an empty list the label still
  // shows.
  std::string acl = "Access list:\t ";
  for (uint32_t uid : app.AclList) {
    acl += std::to_string(uid) + "\t";
  }
  println(acl);
  println("");
}

util::Error runInfoCmd(const NoOptions&, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // Stops at the first app that fails: sheets already printed stay, and later names are not asked
  // for.
  for (const auto& app : in.args) {
    auto info = client.Info(&xl, app);
    // Printed before the reply is checked, so a failure too appears under the name of its app.
    println("*********" + app + " *********");
    if (!info.ok()) {
      return in.fail("Failed to get detailed info of " + app + ": ", info.error(), CmdInfo);
    }
    printAppInfo(info.value());
  }
  return {};
}

constexpr Shape<NoOptions> kInfo{
    .longText =
        "Print the velk app details. Example:\n"
        "        Velk name:       <your velk app name>\n"
        "        Owner:           <owner info>\n"
        "        Version:         <current version>\n"
        "        Access mode:     <ACL mode>\n"
        "        Access method:   <access method>\n"
        "        Access url:      <access url>\n"
        "        Description:     <description of your velk app>\n"
        "        Create time:     <created time>\n"
        "        Instance num:    <how many instances it currently has>\n"
        "        Max instanceNum: <how many instances you can create>\n"
        "        Flavor:          <velk app flavor>\n"
        "        Environments:    <its env info>\n"
        "        Access list:     <access list>\n    ",
    .apps = AppRule::Each,
    .worker = runInfoCmd,
};

}  // namespace

extern const CommandEntry kInfoCommand{"info <app> [<app> ...]", "Print the velk app details.",
                                       "other", setupFrom<kInfo>};

}  // namespace commands
