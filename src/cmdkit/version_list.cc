/*
 * Turns the hub's version records into console text. listVersions fetches the records and prints
 * them through formatImgInfo, while printRmVersionRets reports the outcome of each removal.
 * Messages from the hub pass through readableErrorMsg with CmdVersion.
 */
#include "cmdkit/version_list.h"

#include "cmdkit/console_lines.h"
#include "cmdkit/errdef.h"
#include "cmdkit/record_text.h"
#include "util/display_text.h"

namespace cmdkit {

std::string formatImgInfo(const hub::ImageInfo& info) {
  return "version: " + std::to_string(info.Version) + "\nstate: " + hub::String(info.State) +
         "\ndescription: " + info.Desc + "\ncreateAt: " + formatLocalTimeNs(info.CreateAt) + "\n\n";
}

void printImgInfo(const hub::ImageInfo& info) { print(formatImgInfo(info)); }

util::Error listVersions(const hub::Client& client, logging::xlog::Logger& xl,
                         const std::string& app, int32_t ver) {
  auto ret = client.ImageInfo(&xl, app, ver);
  if (!ret.ok()) {
    return remoteFailure(xl, "Failed to fetch version for the app: '" + app + "', ", ret.error(),
                         CmdVersion);
  }
  const auto& images = ret.value().Images;
  // No versions is a normal outcome: the user gets a hint and the command succeeds.
  if (images.empty()) {
    println("No version found for velk app '" + app +
            "', run `zvelkctl build <app>` to create a new version.");
    return {};
  }
  println("*********" + app + "*********");
  // Walks the reply backwards without sorting it, so newest first holds only while the hub sends
  // the oldest version first.
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    printImgInfo(*it);
  }
  return {};
}

void printRmVersionRets(const std::vector<hub::RmVersionRet>& rets) {
  for (const auto& r : rets) {
    println("Remove version " + std::to_string(r.Version) + ": " +
            util::shownErrorText(readableErrorMsg(r.Message, CmdVersion)));
  }
}

}  // namespace cmdkit
