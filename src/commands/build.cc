#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "archiving/ignore.h"
#include "archiving/tree.h"
#include "auth/property_store.h"
#include "cmdkit/progress_line.h"
#include "cmdkit/shape.h"
#include "upload/put.h"
#include "upload/token.h"
#include "util/console.h"
#include "util/files.h"
#include "util/settings.h"
#include "util/signals.h"
#include "util/small_file.h"
#include "util/sys_error.h"
#include "util/temp_file.h"
#include "util/url.h"

namespace commands {

using namespace cmdkit;

namespace {

struct BuildOptions {
  std::string folder = ".";
  std::string desc;
};

void bindFlags(cli::FlagSet& flags, BuildOptions& o) {
  flags.stringVarP(&o.folder, "folder", 'f', ".", "The tar file folder.").valueHint =
      cli::ValueHint::Directory;
  flags.stringVarP(&o.desc, "description", 'd', "", "Description of this app.");
}

// The tool's own saved logins: never packed, even when the folder holds
// them (`-f $HOME`). Found by identity, so any path to it is caught.
std::vector<archiving::FileId> credentialDirs() {
  struct stat st {};
  const std::string dir = auth::AppDataPath("zvelk");
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {};
  }
  return {archiving::FileId{st.st_dev, st.st_ino}};
}

// The folder's `.velkignore`, in the syntax of a `.gitignore`: no rules
// when there is none.
util::Result<archiving::IgnoreRules> readIgnoreFile(const std::string& workFolder) {
  const std::string path = workFolder + "/.velkignore";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return archiving::IgnoreRules{};
  }
  util::Result<std::string> text = util::readSmallFile(path);
  if (!text.ok()) {
    return text.error();
  }
  return archiving::IgnoreRules::parse(text.value());
}

// A new temporary file for the archive, removed on every way out: when the
// returned file goes away unless removed before, and by a signal that ends
// the process while `guard` is alive.
util::Result<util::TempFile> createArchiveFile(
    std::optional<util::signals::RemoveFileOnSignal>& guard) {
  // A signal between the creation and the guard would leave the file.
  util::signals::HoldEndingSignals hold;
  const std::string dir = util::tempDir();
  util::Result<util::TempFile> tmp = util::TempFile::create(dir + "zvelkctl-", dir + "zvelkctl-*");
  if (tmp.ok()) {
    guard.emplace(tmp.value().path());
  }
  return tmp;
}

// What one build uploads: the folder without what its .velkignore leaves
// out, under the object key that the upload token names, with the build's
// description.
struct BuildUpload {
  std::string workFolder;
  archiving::IgnoreRules ignore;
  std::string token;
  std::string key;
  std::string desc;
};

// Packs the folder of `b` into a new temporary file, says so, and uploads it
// to the run's upload endpoint (with --local the host table's "up" entry).
// The file is removed on every way out. On a terminal, a progress line is
// shown meanwhile.
util::Error createTarInTempAndUpload(const BuildUpload& b, RunContext& ctx) {
  const std::string& workFolder = b.workFolder;
  const archiving::IgnoreRules& ignore = b.ignore;
  logging::xlog::Logger& xl = ctx.xl();
  std::optional<util::signals::RemoveFileOnSignal> onSignal;
  util::Result<util::TempFile> tmp = createArchiveFile(onSignal);
  if (!tmp.ok()) {
    return localError("Failed to create tmp file, please check your permissions." +
                      tmp.error().text());
  }
  util::TempFile& file = tmp.value();
  // Cleared when this returns, before the caller or the entry point writes.
  std::unique_ptr<ProgressLine> progress = ProgressLine::onStandardError();
  // Where each entry ends in the archive: the upload's bytes tell how many
  // entries have gone. Only kept for the line: 8 bytes an entry.
  std::vector<int64_t> entryEnds;
  archiving::TreeOptions opts;
  opts.skip = credentialDirs();
  // With TMPDIR inside the folder, the archive would hold a partial copy of
  // itself.
  struct stat self {};
  if (::fstat(file.fd(), &self) == 0) {
    opts.skip.push_back(archiving::FileId{self.st_dev, self.st_ino});
  }
  if (!ignore.empty()) {
    // velk.yaml is what the build starts from: no pattern can drop it.
    opts.leaveOut = [&](std::string_view name, bool isDir) {
      return name != "velk.yaml" && ignore.leavesOut(name, isDir);
    };
  }
  if (progress) {
    opts.progress = [&](int64_t files, int64_t bytes, int64_t position) {
      if (files > static_cast<int64_t>(entryEnds.size())) {
        entryEnds.push_back(position);
      }
      progress->archiving(files, bytes);
    };
  }
  if (util::Error err = archiving::packTree(file.fd(), file.path(), workFolder, opts)) {
    return localError("Failed to create tar file with error: " + err.text());
  }
  if (progress) {
    progress->clear();
  }
  println("Tar file been created, now uploading...");
  if (progress) {
    // Out before the line is drawn again, in case both go to the terminal.
    util::console().out->flush();
  }

  util::Result<std::string> endpoint = ctx.uploadEndpoint();
  if (!endpoint.ok()) {
    return endpoint.error();
  }

  upload::PutRequest put;
  put.upHost = endpoint.value();
  put.uptoken = b.token;
  put.key = b.key;
  put.localFile = file.path();
  put.params["x:desc"] = b.desc;
  put.readOnce = true;
  size_t entriesSent = 0;
  if (progress) {
    put.progress = [&](int64_t sent, int64_t total) {
      while (entriesSent < entryEnds.size() && entryEnds[entriesSent] <= sent) {
        ++entriesSent;
      }
      progress->uploading(static_cast<int64_t>(entriesSent), static_cast<int64_t>(entryEnds.size()),
                          sent, total);
    };
  }
  if (util::Error err = upload::PutFile(ctx.uploadClient(), &xl, nullptr, put)) {
    return remoteFailure(xl, "Failed to upload tar file with error: ", err, CmdBuild);
  }
  if (int err = file.remove()) {
    return localError("Failed to remove tar file with error: " +
                      util::sysError("remove", file.path(), err).text());
  }
  return {};
}

// The folder is looked at after the login.
util::Error runBuildCmd(const BuildOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  std::error_code ec;
  // Made absolute against the working directory, so an empty value is the
  // working directory itself (absolute() refuses an empty path).
  std::filesystem::path abs = o.folder.empty() ? std::filesystem::current_path(ec)
                                               : std::filesystem::absolute(o.folder, ec);
  if (ec) {
    return localError("Folder not exist. " + ec.message());
  }
  std::string workFolder = abs.lexically_normal().string();
  if (workFolder.size() > 1 && workFolder.back() == '/') {
    workFolder.pop_back();
  }
  // Read whole and discarded: only its readability matters here.
  if (auto yaml = util::readSmallFile(workFolder + "/velk.yaml"); !yaml.ok()) {
    return localError("No velk.yaml file found. " + yaml.error().text());
  }
  util::Result<archiving::IgnoreRules> ignore = readIgnoreFile(workFolder);
  if (!ignore.ok()) {
    return localError("Failed to read .velkignore: " + ignore.error().text());
  }
  auto ret = client.Build(&xl, in.args[0]);
  if (!ret.ok()) {
    return in.fail("Build failed: ", ret.error(), CmdBuild);
  }
  const std::string& token = ret.value().Token;
  util::Result<std::string> key = upload::getKey(token);
  if (!key.ok()) {
    return localError("Failed to parse upload key: " +
                      readableErrorMsg(key.error().text(), CmdBuild));
  }
  if (util::Error err = createTarInTempAndUpload(
          {workFolder, std::move(ignore).value(), token, key.value(), o.desc}, in.ctx)) {
    return err;
  }
  println(
      "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress and all "
      "of its versions as well.");
  println("You can also see the build progress via " +
          util::redactUrl(util::settings::consoleUrl()) + ".");
  return {};
}

constexpr Shape<BuildOptions> kBuild{
    .apps = AppRule::One,
    .flags = bindFlags,
    .worker = runBuildCmd,
};

}  // namespace

extern const CommandEntry kBuildCommand{"build <app>", "Deploy an velk app.", "essential",
                                        setupFrom<kBuild>};

}  // namespace commands
