#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "archive/tree.h"
#include "commands/client_setup.h"
#include "commands/errdef.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"
#include "upload/conf.h"
#include "upload/put.h"
#include "upload/token.h"
#include "util/files.h"
#include "util/settings.h"
#include "util/sys_error.h"
#include "util/temp_file.h"

namespace commands {
namespace {

std::string folder = ".";

// Reads the whole file and discards it; only readability matters.
util::Error readable(const std::string& path) {
  util::Result<util::OwnedFd> fd = util::openFile(path, O_RDONLY);
  if (!fd.ok()) {
    return fd.error();
  }
  char buf[8192];
  for (;;) {
    ssize_t n = util::readRetry(fd.value().get(), buf, sizeof buf);
    if (n < 0) {
      return util::sysError("read", path, errno);
    }
    if (n == 0) {
      return {};
    }
  }
}

// Packs `workFolder` into a new temporary file, says so, and uploads it with
// `token` under `key` and the build description; with --local, to the host
// table's "up" entry.
util::Error createTarInTempAndUpload(const std::string& workFolder, const std::string& token,
                                     const std::string& key, xlog::Logger& xl) {
  const std::string dir = util::tempDir();
  util::Result<util::TempFile> tmp = util::TempFile::create(dir + "zvelkctl-", dir + "zvelkctl-*");
  if (!tmp.ok()) {
    return localError("Failed to create tmp file, please check your permissions." +
                      tmp.error().text());
  }
  util::TempFile& file = tmp.value();
  // A failed build leaves its archive behind; only a successful upload
  // removes it.
  file.release();
  if (util::Error err = archiving::packTree(file.fd(), file.path(), workFolder)) {
    return localError("Failed to create tar file with error: " + err.text());
  }
  println("Tar file been created, now uploading...");

  if (flags::local) {
    util::Result<auth::Env> env = GetVelkEnv("zvelk");
    if (!env.ok()) {
      return env.error();
    }
    auto up = env.value().Vars.find("up");
    if (up == env.value().Vars.end()) {
      return localError("up service not found!");
    }
    upload::UP_HOST() = up->second;
  }

  upload::PutExtra extra;
  extra.Params["x:desc"] = flags::desc;
  if (util::Error err = upload::PutFile(&xl, nullptr, token, key, file.path(), &extra)) {
    return remoteFailure(xl, "Failed to upload tar file with error: ", err, CmdBuild);
  }
  if (int err = file.remove()) {
    return localError("Failed to remove tar file with error: " +
                      util::sysError("remove", file.path(), err).text());
  }
  return {};
}

util::Error runBuildCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(folder, ec);
  if (ec) {
    return localError("Folder not exist. " + ec.message());
  }
  std::string workFolder = abs.lexically_normal().string();
  if (workFolder.size() > 1 && workFolder.back() == '/') {
    workFolder.pop_back();
  }
  if (util::Error err = readable(workFolder + "/velk.yaml")) {
    return localError("No velk.yaml file found. " + err.text());
  }
  auto ret = client.Build(&xl, args[0]);
  if (!ret.ok()) {
    return remoteFailure(xl, "Build failed: ", ret.error(), CmdBuild);
  }
  const std::string& token = ret.value().Token;
  util::Result<std::string> key = upload::getKey(token);
  if (!key.ok()) {
    return localError("Failed to parse upload key: " +
                      readableErrorMsg(key.error().text(), CmdBuild));
  }
  if (util::Error err = createTarInTempAndUpload(workFolder, token, key.value(), xl)) {
    return err;
  }
  println(
      "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress and all "
      "of its versions as well.");
  println("You can also see the build progress via " + util::settings::consoleUrl() + ".");
  return {};
}

util::Error buildRun(cli::Command&, const Args& args) { return runBuildCmd(args); }

}  // namespace

void registerBuild(cli::Command& root) {
  // Start-up is the one time the upload client learns who it is.
  upload::SetUser("");
  auto& cmd = addCommand(root, "build <app>", "Deploy an velk app.", "", "essential", buildRun);
  cmd.flags().stringVarP(&folder, "folder", 'f', ".", "The tar file folder.");
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this app.");
}

}  // namespace commands
