#include "cmdkit/build_log.h"
#include "cmdkit/shape.h"
#include "http/transport.h"
#include "logview/log_window.h"
#include "util/console.h"
#include "util/spool.h"

namespace commands {

using namespace cmdkit;

namespace {

struct LogOptions {
  bool build = false;
  int version = 0;
  bool follow = false;
  std::string start;
  std::string duration = "5m";
};

void bindFlags(cli::FlagSet& flags, LogOptions& o) {
  flags.boolVarP(&o.build, "build", 'b', false,
                 "Get the build log, default false gets the run log.");
  flags.intVarP(&o.version, "version", 'v', 0, "Version of app");
  flags.boolVarP(&o.follow, "follow", 'f', false, "Following log of app, default false");
  flags.stringVarP(
      &o.start, "start", 's', "",
      "Run log start time of app, format: [<year><mont><day>hour><min>]. e.g. 201410261411.");
  flags.stringVarP(&o.duration, "duraton", 'd', "5m",
                   "Run log duration of app (no longer than 1 hour), format: "
                   "[<duration><unit>], <duration> is a number, <unit> accepts m, h or "
                   "empty(means m). e.g. 10m, 0.5h, 30");
}

util::Error requestAndPrintLog(const LogOptions& o, const std::string& from, const std::string& to,
                               const std::string& velk, int version, const hub::Client& client,
                               logging::xlog::Logger& xl, bool followLog) {
  auto stream = client.Log(&xl, velk, followLog, version, from, to);
  if (!stream.ok()) {
    return remoteFailure(xl, "Retrieve log failed: ", stream.error(), CmdLog);
  }
  http::Body& body = *stream.value();
  // The whole reply is read before any of it shows, so that a reply cut
  // short prints nothing; a long one waits in a temporary file, not memory.
  util::Spool text;
  util::Error err = http::readAll(body, text);
  body.close();
  if (err) {
    return localError("Retrieve log failed: " + err.text());
  }
  if (!text.empty()) {
    // The app's own output, byte for byte: not a message of the tool.
    // The file's part goes straight from the file to standard output where
    // it takes it so; a failed write is standard output's, told at the end.
    util::Output& out = util::console().out->bytes();
    if (util::Error e = text.writeTo(out)) {
      return localError("Retrieve log failed: " + e.text());
    }
    out << '\n';
  } else if (!o.follow) {
    println("No log in this duration.");
  }
  return {};
}

// The build log's version.
util::Error checkBuildVersion(const LogOptions& o) {
  if (o.version == 0) {
    return usageError(
        "Invalid version provided, please provide a version number with -v/--version.");
  }
  if (o.version < 0) {
    return usageError("Invalid version number. Version number should be larger than 0.");
  }
  return {};
}

util::Error runLogCmd(const LogOptions& o, Invocation& in) {
  const std::string& app = in.args[0];
  // The build log comes from the hub, its version looked at after the login.
  if (o.build) {
    auto session = in.session();
    if (!session.ok()) {
      return session.error();
    }
    if (util::Error err = checkBuildVersion(o)) {
      return err;
    }
    return retrieveBuildLog(session.value().client, session.value().xl, app, o.version);
  }
  // The run log comes from the log service.
  auto session = in.logSession();
  if (!session.ok()) {
    return session.error();
  }
  // Named references, not a structured binding: the follow loop's lambda
  // captures them.
  logging::xlog::Logger& xl = session.value().xl;
  const hub::Client& client = session.value().client;
  if (o.follow) {
    return logview::followWindows([&](const std::string& from, const std::string& to) {
      // The window always goes as a plain windowed request, in follow mode too.
      util::Error err = requestAndPrintLog(o, from, to, app, o.version, client, xl, false);
      // Each window shows before the two-minute pause, also through a pipe;
      // once nobody takes the output, following ends.
      // The replies' X-Log values are of no use once the window is shown;
      // kept, they would grow the process with every poll.
      xl.xclear();
      util::Error outErr = util::checkOutput();
      return err ? err : outErr;
    });
  }
  auto window = logview::extractTimePeriod(o.start, o.duration);
  if (!window.ok()) {
    return localError(window.error().text());
  }
  return requestAndPrintLog(o, window.value().start, window.value().end, app, o.version, client, xl,
                            false);
}

constexpr Shape<LogOptions> kLog{
    .longText =
        "Print run log or build log of velk apps.\n"
        "    * Run log of a time window (by default the last 5 minutes):\n"
        "        zvelkctl log <app> -s <start> -d <duration>\n"
        "    * Follow the run log:\n"
        "        zvelkctl log <app> -f -v <version>\n"
        "    * Build log of a version:\n"
        "        zvelkctl log <app> -b -v <version>\n    ",
    .apps = AppRule::One,
    .flags = bindFlags,
    .worker = runLogCmd,
};

}  // namespace

extern const CommandEntry kLogCommand{"log <app>", "Print run log or build log of velk apps.",
                                      "other", setupFrom<kLog>};

}  // namespace commands
