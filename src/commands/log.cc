#include "auth/login.h"
#include "commands/build_log.h"
#include "commands/client_setup.h"
#include "commands/errdef.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"
#include "logview/log_window.h"
#include "rpc/http.h"
#include "util/console.h"
#include "util/spool.h"

namespace commands {
namespace {

bool build = false;
bool follow = false;
std::string start;
std::string duration = "5m";

// A hub client aimed at the log service, signing as the hub's does.
util::Result<hub::Client> obtainLogReqClient(auth::Env& context) {
  if (util::Error err = auth::TryLogin(context)) {
    return err;
  }
  auto it = context.Vars.find("velklog");
  if (it == context.Vars.end()) {
    return localError("velk service not found!");
  }
  hub::Client client;
  client.Host = it->second;
  client.Conn = rpc::Client(rpc::HttpClient(context.Transport));
  return client;
}

util::Error requestAndPrintLog(const std::string& from, const std::string& to,
                               const std::string& velk, int version, const hub::Client& client,
                               xlog::Logger& xl, bool followLog) {
  auto stream = client.Log(&xl, velk, followLog, version, from, to);
  if (!stream.ok()) {
    return remoteFailure(xl, "Retrieve log failed: ", stream.error(), CmdLog);
  }
  rpc::Body& body = *stream.value();
  // The whole reply is read before any of it shows, so that a reply cut
  // short prints nothing; a long one waits in a temporary file, not memory.
  util::Spool text;
  util::Error err = rpc::readAll(body, text);
  body.close();
  if (err) {
    return localError("Retrieve log failed: " + err.text());
  }
  if (!text.empty()) {
    // The app's own output, byte for byte: not a message of the tool.
    util::Output& out = util::console().out->bytes();
    if (util::Error e = text.replay([&](std::string_view piece) {
          out.write(piece);
          return util::Error();
        })) {
      return localError("Retrieve log failed: " + e.text());
    }
    out << '\n';
  } else if (!follow) {
    println("No log in this duration.");
  }
  return {};
}

util::Error runLogCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  const std::string& app = args[0];
  auto env = GetVelkEnv("zvelk");
  if (!env.ok()) {
    return env.error();
  }
  xlog::Logger xl = xlog::newDummy();

  if (build) {
    auto client = obtainReqClient();
    if (!client.ok()) {
      return client.error();
    }
    if (flags::version == 0) {
      return usageError(
          "Invalid version provided, please provide a version number with -v/--version.");
    }
    if (flags::version < 0) {
      return usageError("Invalid version number. Version number should be larger than 0.");
    }
    return retrieveBuildLog(client.value(), xl, app, flags::version);
  }

  auto client = obtainLogReqClient(env.value());
  if (!client.ok()) {
    return client.error();
  }
  if (follow) {
    return logview::followWindows([&](const std::string& from, const std::string& to) {
      // The window always goes as a plain windowed request, in follow mode too.
      util::Error err =
          requestAndPrintLog(from, to, app, flags::version, client.value(), xl, false);
      // Each window shows before the two-minute pause, also through a pipe;
      // once nobody takes the output, following ends.
      // The replies' X-Log values are of no use once the window is shown;
      // kept, they would grow the process with every poll.
      xl.xclear();
      util::Error outErr = util::checkOutput();
      return err ? err : outErr;
    });
  }
  auto window = logview::extractTimePeriod(start, duration);
  if (!window.ok()) {
    return localError(window.error().text());
  }
  return requestAndPrintLog(window.value().start, window.value().end, app, flags::version,
                            client.value(), xl, false);
}

util::Error logRun(cli::Command&, const Args& args) { return runLogCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "Print run log or build log of velk apps.\n"
           "    * Run log of a time window (by default the last 5 minutes):\n"
           "        zvelkctl log <app> -s <start> -d <duration>\n"
           "    * Follow the run log:\n"
           "        zvelkctl log <app> -f -v <version>\n"
           "    * Build log of a version:\n"
           "        zvelkctl log <app> -b -v <version>\n    ",
           logRun);
  cmd.flags().boolVarP(&build, "build", 'b', false,
                       "Get the build log, default false gets the run log.");
  cmd.flags().intVarP(&flags::version, "version", 'v', 0, "Version of app");
  cmd.flags().boolVarP(&follow, "follow", 'f', false, "Following log of app, default false");
  cmd.flags().stringVarP(
      &start, "start", 's', "",
      "Run log start time of app, format: [<year><mont><day>hour><min>]. e.g. 201410261411.");
  cmd.flags().stringVarP(&duration, "duraton", 'd', "5m",
                         "Run log duration of app (no longer than 1 hour), format: "
                         "[<duration><unit>], <duration> is a number, <unit> accepts m, h or "
                         "empty(means m). e.g. 10m, 0.5h, 30");
}

}  // namespace

extern const CommandEntry kLogCommand{"log <app>", "Print run log or build log of velk apps.",
                                      "other", setupCommand};

}  // namespace commands
