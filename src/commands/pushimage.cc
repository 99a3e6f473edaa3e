#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/go_quote.h"
#include "cmdkit/shape.h"
#include "docker/auth_config.h"
#include "docker/client.h"
#include "docker/progress.h"
#include "docker/reference.h"
#include "logging/leveled_logger.h"
#include "util/console.h"
#include "util/context.h"
#include "util/duration_text.h"
#include "util/signals.h"

namespace commands {

using namespace cmdkit;

namespace {

// Limits only the image lookup in tagDockerImage; tagging and pushing run under the caller's
// context.
constexpr auto kLookupLimit = std::chrono::seconds(5);

struct PushimageOptions {
  std::string desc;
};

void bindFlags(cli::FlagSet& flags, PushimageOptions& o) {
  flags.stringVarP(&o.desc, "description", 'd', "", "Description of this docker image.");
}

// Runs the actions it was given when the command ends, newest first, on
// every way out.
class EndActions {
 public:
  EndActions() = default;
  // A copy would run the same actions a second time.
  EndActions(const EndActions&) = delete;
  EndActions& operator=(const EndActions&) = delete;
  ~EndActions() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
      (*it)();
    }
  }
  void add(std::function<void()> f) { actions_.push_back(std::move(f)); }

 private:
  std::vector<std::function<void()>> actions_;
};

// Exactly twelve digits or lowercase letters: a short image id.
bool isImageId(const std::string& s) {
  if (s.size() != 12) {
    return false;
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

util::Error cannotConnect() {
  return util::Error::plain(
      "Cannot connect to the Docker daemon. Is 'docker -d' running on this host?");
}

// The daemon's images by `name`; one that does not answer in time is one
// the tool cannot connect to.
util::Result<std::vector<docker::ImageSummary>> lookupImages(const util::Context& ctx,
                                                             docker::Client& cli,
                                                             const std::string& name) {
  util::Context lookup = ctx.withTimeout(kLookupLimit);
  auto images = cli.ImageList(lookup, name);
  if (!images.ok() && images.error().text().find(util::kDeadlineExceeded) != std::string::npos) {
    return cannotConnect();
  }
  return images;
}

// Fails when the daemon already has an image by the name `ref`, which the
// push target check has made a plain name and tag, so that the listing's
// match is exact.
util::Error refuseExisting(const util::Context& ctx, docker::Client& cli, const std::string& ref) {
  std::string match = ref;
  if (match.find(':', match.rfind('/') + 1) == std::string::npos) {
    match += ":latest";
  }
  auto images = lookupImages(ctx, cli, match);
  if (!images.ok()) {
    return images.error();
  }
  if (!images.value().empty()) {
    return util::Error::plain("The image name " + cli::goQuote(ref) +
                              " from the hub is already in the Docker daemon; refusing to tag "
                              "over it and remove it, nothing was pushed.");
  }
  return {};
}

util::Error tagDockerImage(const util::Context& ctx, docker::Client& cli, std::string imageName,
                           const std::string& imageFullName) {
  std::string imageId;
  if (isImageId(imageName)) {
    imageId = imageName;
  }
  if (imageName.find(':') == std::string::npos) {
    imageName += ":latest";
  }
  auto images = lookupImages(ctx, cli, imageName);
  if (!images.ok()) {
    return images.error();
  }
  if (imageId.empty()) {
    if (images.value().empty()) {
      return util::Error::plain("Invalid docker image name " + cli::goQuote(imageName) +
                                " , run `docker images` to find one.");
    }
    if (images.value().size() > 1) {
      return util::Error::plain(
          "More than one docker images matched, please specify the docker image name with tag, "
          "for example 'ubuntu:14.04'");
    }
    imageId = images.value()[0].ID;
  }
  // The tag is removed again at the end: over a name that is already there
  // it would first replace and then delete someone else's image.
  if (util::Error err = refuseExisting(ctx, cli, imageFullName)) {
    return err;
  }
  return cli.ImageTag(ctx, imageId, imageFullName);
}

std::string genDockerAuth(const std::string& token, const std::string& serveraddress) {
  return docker::encodeAuthConfig({"", "", token, serveraddress, "__ZVELKCTL__"});
}

// The first interrupt, terminate or hangup cancels the Docker operations;
// the process goes on to clean up and report.
void cancelOnSignal(int, void* sw) noexcept { static_cast<util::CancelSwitch*>(sw)->cancel(); }

// Unlike the other commands, the login comes before the argument checks,
// and the signals are watched from before the login.
util::Error runPushImageCmd(const PushimageOptions& o, Invocation& in) {
  const Args& args = in.args;
  auto cancel = std::make_shared<util::CancelSwitch>();
  util::Context ctx(cancel);
  util::signals::Intercept watcher(cancelOnSignal, cancel.get());
  // What the end-of-command actions use lives longer than they do (the hub
  // session lives in the run's context).
  docker::Client* cli = nullptr;
  std::shared_ptr<http::Body> body;
  std::string imageFullName;
  util::Error buildErr;
  std::chrono::nanoseconds since{0};
  // A push that failed before its progress was rendered did not succeed,
  // whatever buildErr says.
  bool rendered = false;
  EndActions atEnd;
  atEnd.add([cancel] { cancel->cancel(); });

  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  // Named references, not a structured binding: the end actions capture them.
  logging::xlog::Logger& xl = session.value().xl;
  hub::Client& hubClient = session.value().client;
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() != 2) {
    return usageError("Missing docker image name, run `docker images` to find one.");
  }
  if (util::Error err = checkAppName(args[0])) {
    return err;
  }
  const std::string& app = args[0];
  const std::string& imageName = args[1];

  auto pushed = hubClient.Push(&xl, app, o.desc);
  if (!pushed.ok()) {
    return remoteFailure(xl, "Push image: ", pushed.error(), CmdPushImage);
  }
  const hub::PushRet& target = pushed.value();
  imageFullName = target.ImageName;

  if (target.UpdateState) {
    atEnd.add([&] {
      bool success = rendered && !buildErr;
      int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
      if (util::Error err = hubClient.PushDone(&xl, imageFullName, success, seconds)) {
        logging::process().print(
            VelkCliError(xl.reqId(), ErrRemote,
                         "Push image failed: " + readableErrorMsg(err.text(), CmdPushImageDone))
                .text());
      }
    });
  }

  // The name is tagged, pushed and removed in the user's daemon: it must be
  // an image of the hub's registry and nothing else.
  if (util::Error err = docker::checkPushTarget(imageFullName, target.RegistryAddress)) {
    return util::Error::plain("The image name " + cli::goQuote(imageFullName) +
                              " from the hub cannot be pushed to the registry " +
                              cli::goQuote(target.RegistryAddress) + ": " + err.text() + ".");
  }

  auto made = in.ctx.dockerClient();
  if (!made.ok()) {
    return made.error();
  }
  cli = made.value();
  if (util::Error err = tagDockerImage(ctx, *cli, imageName, imageFullName)) {
    return err;
  }
  atEnd.add([&] {
    if (cli->ImageRemove(ctx, imageFullName)) {
      logging::process().print(
          "The tagged docker image deleted failed. You could delete the image by ` docker rmi " +
          imageFullName + " ` ");
    }
  });

  auto start = std::chrono::steady_clock::now();
  std::string auth = genDockerAuth(target.Token, target.RegistryAddress);
  auto stream = cli->ImagePush(ctx, imageFullName, auth,
                               []() -> util::Result<std::string> { return std::string(); });
  if (!stream.ok()) {
    return stream.error();
  }
  body = std::move(stream).value();
  atEnd.add([&] { body->close(); });

  buildErr = docker::renderJsonMessages(*body, *util::console().out);
  rendered = true;
  since = std::chrono::steady_clock::now() - start;
  if (buildErr) {
    return util::Error::plain("Image push error: " + buildErr.text() + "\n");
  }
  println("Push image succeed, total time elapsed " + util::durationText(since) +
          ", run `zvelkctl version <app>` to view the latest version.");
  return {};
}

constexpr Shape<PushimageOptions> kPushimage{
    .flags = bindFlags,
    .worker = runPushImageCmd,
};

}  // namespace

extern const CommandEntry kPushimageCommand{"pushimage <app> <image>",
                                            "Push a docker image to register the velk offically.",
                                            "other", setupFrom<kPushimage>};

}  // namespace commands
