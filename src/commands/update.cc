/*
 * Prints the tool's version and runs its self-update. updateVelkCLI fetches the hosting site's
 * record of the published binary, compares its hash with the etag of the running executable, and
 * asks the user before downloading. The download tries curl, then wget, then the built-in HTTP
 * client, and saves into the current directory; replacing the installed tool is left to the user.
 * Failures on this machine are reported through localError, and a failed read of the site's record
 * through remoteError.
 */
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/errdef.h"
#include "commands/etag.h"
#include "commands/utils.h"
#include "commands/version_info.h"
#include "log/request_logger.h"
#include "rpc/http_client.h"
#include "rpc/json_body.h"
#include "util/console.h"
#include "util/json_fields.h"
#include "util/settings.h"
#include "util/sys_error.h"

// POSIX leaves this declaration to the program. runProgram passes it on so that curl and wget see
// our environment.
extern char** environ;

namespace commands {
namespace {

// Serves both as the last part of the download URL and as the name of the saved file.
const char* const kBinName = "zvelkctl-linux-386";

// The hosting site's description of the published file; only Hash is used.
struct CliBinState {
  int64_t Fsize = 0;
  int64_t Uploaded = 0;
  std::string Hash;
  std::string MimeType;
};

// Member names match ignoring case, as the site has written them in
// several ways.
util::Error fromJson(const nlohmann::json& v, CliBinState& out) {
  // An error on any field ends the decoding, so even the fields nobody uses must be readable.
  if (util::Error err = util::getField(v, "Fsize", out.Fsize)) {
    return err;
  }
  if (util::Error err = util::getField(v, "Uploaded", out.Uploaded)) {
    return err;
  }
  if (util::Error err = util::getField(v, "Hash", out.Hash)) {
    return err;
  }
  return util::getField(v, "MimeType", out.MimeType);
}

// A null reply decodes to an empty record: its hash differs from any etag,
// so the user is told and asked, and nothing is downloaded unasked.
util::Error getJson(const std::string& url, CliBinState& target) {
  util::Result<rpc::ResponsePtr> resp = rpc::HttpClient().get(url);
  if (!resp.ok()) {
    return resp.error();
  }
  rpc::Body& body = *resp.value()->body;
  util::Result<nlohmann::json> v = rpc::decodeJsonBody(body);
  // Closed before the result is checked, so a reply that fails to decode is closed too.
  body.close();
  if (!v.ok()) {
    return v.error();
  }
  return util::decodeJson(v.value(), target);
}

// When err is set, path is empty.
struct ExePath {
  std::string path;
  util::Error err;
};

ExePath readExePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      return {"", util::sysError("readlink", "/proc/self/exe", errno)};
    }
    // readlink neither terminates the text nor reports a cut, so a completely filled buffer may
    // hold only part of the path. A result of 256 bytes is therefore read again with 512, while
    // 255 bytes are accepted.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The link keeps pointing at a replaced or removed executable, marked so.
  const std::string deleted = " (deleted)";
  // The size check keeps the subtraction from wrapping on short paths. "/opt/zvelkctl (deleted)"
  // becomes "/opt/zvelkctl".
  if (buf.size() >= deleted.size() &&
      buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0) {
    buf.resize(buf.size() - deleted.size());
  }
  return {std::filesystem::path(buf).lexically_normal().string(), {}};
}

util::Result<std::string> calcETag() {
  // Read once, on the first call; a failure is kept as well and returned by later calls.
  static const ExePath exe = readExePath();
  if (exe.err) {
    return localError("Error getting file path: " + exe.err.text());
  }
  util::Result<std::string> etag = GetEtag(exe.path);
  if (!etag.ok()) {
    return localError("Error calculating file etag: " + etag.error().text());
  }
  return etag;
}

// Turns "  Yes\n" into "yes": the first non-space is at 2 and the last at 4, giving a length of 3.
// Blank input gives an empty string.
std::string trimAndLower(const std::string& s) {
  const char* const space = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) {
    return "";
  }
  std::string t = s.substr(b, s.find_last_not_of(space) - b + 1);
  for (char& c : t) {
    // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return t;
}

// Returns the answer trimmed and in lower case. Only a line ended by a newline counts: input that
// stops earlier is an error, even if some characters were read, where std::getline would have
// accepted them.
util::Result<std::string> getUserInput() {
  print("Are you sure to download the latest version of zvelkctl? (Y/n) ");
  // The prompt has no newline, so it might not show before the read without a flush.
  util::console().out->flush();
  std::istream& in = *util::console().in;
  std::string line;
  // Cleared so that a value left by an earlier call is not taken for the reason of a failed read.
  errno = 0;
  for (char c; in.get(c);) {
    line += c;
    if (c == '\n') {
      return trimAndLower(line);
    }
  }
  if (in.bad() && errno != 0) {
    return util::sysError("read", "/dev/stdin", errno);
  }
  return util::Error::plain("EOF");
}

// Where `file` would be run from, searched in $PATH as a shell would; a
// match in a relative directory (".", or an empty entry) is refused so that
// a stray program in the current directory is never run.
util::Result<std::string> lookPath(const std::string& file) {
  // 0 when `path` is a file we may execute, else the reason.
  auto notExecutable = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return errno;
    }
    // Directories usually carry execute permission, so the check below would let them through.
    if (S_ISDIR(st.st_mode)) {
      return EISDIR;
    }
    // eaccess tests the effective user and group, as exec does; access would test the real ones.
    return ::eaccess(path.c_str(), X_OK) == 0 ? 0 : errno;
  };
  const std::string prefix = "exec: \"" + file + "\": ";
  // A name containing a slash is a path already, and $PATH is not consulted.
  if (file.find('/') != std::string::npos) {
    if (int err = notExecutable(file)) {
      return util::Error::plain(prefix + util::errnoText(err));
    }
    return file;
  }
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "";
  size_t start = 0;
  // `<=` lets a trailing colon yield its empty entry: for "/bin:" the second round starts at 5,
  // equal to the size, and looks in ".". An unset or empty $PATH is not searched at all.
  while (!path.empty() && start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) {
      dir = ".";
    }
    const std::string candidate = dir + "/" + file;
    if (notExecutable(candidate) == 0) {
      // The first match decides, so a relative one ends the search even if a later absolute
      // directory has the program too.
      if (dir[0] != '/') {
        return util::Error::plain(prefix +
                                  "cannot run executable found relative to current directory");
      }
      return candidate;
    }
  }
  return util::Error::plain(prefix + "executable file not found in $PATH");
}

// Decodes the status that waitpid fills in: on Linux 256 gives "exit status 1", and a child ended
// by SIGKILL gives "signal: killed".
std::string waitStatusText(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) {
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    }
    return "signal: " + name + (WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return "wait status " + std::to_string(status);
}

// Runs args[0] with its arguments passed as they are (no shell sees the URL),
// with our standard output and error, no standard input, and none of our
// other descriptors.
util::Error runProgram(const std::vector<std::string>& args) {
  util::Result<std::string> path = lookPath(args[0]);
  if (!path.ok()) {
    return path.error();
  }
  // The pointers borrow from args, which must stay unchanged until the spawn. The cast only meets
  // posix_spawn's parameter type, and the null pointer marks the end of the list.
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the child in the order they were added, so descriptor 0 is already
  // /dev/null when everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals blocked in this thread would stay blocked in the child; the empty mask unblocks them.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored SIGPIPE would be inherited through exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these two flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // What we printed must come before what the program prints.
  util::console().out->flush();
  util::console().err->flush();
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno. The resolved path picks the file to
  // run, while argv[0] stays the bare name.
  const int rc = ::posix_spawn(&pid, path.value().c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return util::Error::plain("fork/exec " + path.value() + ": " + util::errnoText(rc));
  }
  int status = 0;
  // A signal can interrupt the wait, and giving up then would leave the child unreaped and its
  // result unknown.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return util::sysError("wait", path.value(), errno);
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  return util::Error::plain(waitStatusText(status));
}

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice. A negative value, as from a failed open, is held but never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  /// Closes once; returns errno of a failed close, else 0.
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) {
      err = errno;
    }
    // Reset even after a failed close, since Linux has released the number by then and a second
    // close could hit a descriptor opened meanwhile.
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

// Copies until a read returns 0 bytes, which marks the end of the body. The caller keeps ownership
// of both the body and the descriptor.
util::Error copyToFile(rpc::Body& body, int fd, const std::string& name) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    util::Result<size_t> n = body.read(buf.data(), buf.size());
    if (!n.ok()) {
      return n.error();
    }
    if (n.value() == 0) {
      return {};
    }
    // write may take less than it is offered: if 1000 of 4096 bytes go out, the next round offers
    // the remaining 3096.
    for (size_t off = 0; off < n.value();) {
      ssize_t k = ::write(fd, buf.data() + off, n.value() - off);
      if (k < 0) {
        if (errno == EINTR) {
          continue;
        }
        return util::sysError("write", name, errno);
      }
      off += static_cast<size_t>(k);
    }
  }
}

util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url) {
  Fd out(::open(filepath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    return util::sysError("open", filepath, errno);
  }
  util::Result<rpc::ResponsePtr> resp = rpc::HttpClient().get(url);
  if (!resp.ok()) {
    return resp.error();
  }
  rpc::Body& body = *resp.value()->body;
  util::Error err = copyToFile(body, out.get(), filepath);
  body.close();
  // A failed close can mean the data never reached the disk.
  if (int closeErr = out.close(); closeErr != 0 && !err) {
    err = util::sysError("close", filepath, closeErr);
  }
  return err;
}

// Also used when the program did start but ended badly, since runProgram returns both cases as an
// error.
void reportLaunchFailure(const std::string& program, const util::Error& err) {
  *util::console().err << "Error launching " << program << ":  " << err.text() << '\n';
  util::console().err->flush();
}

// Each method is tried only after the one before it failed. Failures of curl and wget are just
// printed; only a failure of the last method is returned.
util::Error downloadBinFile(const std::string& url) {
  if (util::Error curlErr = runProgram({"curl", url, "-o", kBinName})) {
    reportLaunchFailure("curl", curlErr);
    // wget is given no output name and takes it from the last part of the URL, which updateVelkCLI
    // builds to end in kBinName.
    if (util::Error wgetErr = runProgram({"wget", url})) {
      reportLaunchFailure("wget", wgetErr);
      println("Download the updates directly...");
      if (util::Error err = downloadFileViaHTTP(kBinName, url)) {
        return localError(
            "Please download the updates from '" + url +
            "', then replace current tool with the downloaded version.: " + err.text());
      }
    }
  }
  println("");
  println(std::string("File download succeed, and saved as ") + kBinName +
          " in current folder, please replace current zvelkctl with the newly downloaded one.");
  return {};
}

}  // namespace

void printVersion() { println("Tolva velk command-line tool, version: 4.2"); }

util::Error updateVelkCLI() {
  xlog::Logger xl = xlog::newDummy();
  println("Checking updates...");
  util::console().out->flush();
  // Joined without a separator, so the hosting site setting has to bring its own trailing slash.
  const std::string accessUrl = util::settings::hostingSite() + kBinName;
  CliBinState state;
  if (util::Error err = getJson(accessUrl + "?stat", state)) {
    return remoteError(xl.reqId(),
                       "Error reading zvelkctl hosting site response, with error: " + err.text());
  }
  util::Result<std::string> etag = calcETag();
  if (!etag.ok()) {
    return etag.error();
  }
  if (etag.value() != state.Hash) {
    println("New version available");
  }
  util::Result<std::string> answer = getUserInput();
  if (!answer.ok()) {
    return localError("Failed to get user input, with error: " + answer.error().text());
  }
  // getUserInput has already trimmed and lowered the answer, so "Y" and " YES " match too. Any
  // other answer ends the command without a download or an error.
  if (answer.value() == "yes" || answer.value() == "y") {
    return downloadBinFile(accessUrl);
  }
  return {};
}

}  // namespace commands
