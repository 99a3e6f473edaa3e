#include "selfupdate/program.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/console.h"
#include "util/sys_error.h"

extern char** environ;

namespace selfupdate {

util::Result<std::string> lookPath(const std::string& file) {
  // 0 when `path` is a file we may execute, else the reason.
  auto notExecutable = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      return EISDIR;
    }
    return ::eaccess(path.c_str(), X_OK) == 0 ? 0 : errno;
  };
  const std::string prefix = "exec: \"" + file + "\": ";
  if (file.find('/') != std::string::npos) {
    if (int err = notExecutable(file)) {
      return util::Error::plain(prefix + util::errnoText(err));
    }
    return file;
  }
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "";
  size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string_view dir = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (dir.empty()) {
      dir = ".";
    }
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on
    // `dir + "/" + file` and on assigning a literal here.
    std::string candidate;
    candidate.reserve(dir.size() + 1 + file.size());
    candidate.append(dir).append(1, '/').append(file);
    if (notExecutable(candidate) == 0) {
      if (dir[0] != '/') {
        return util::Error::plain(prefix +
                                  "cannot run executable found relative to current directory");
      }
      return candidate;
    }
  }
  return util::Error::plain(prefix + "executable file not found in $PATH");
}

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

util::Error runProgram(const std::vector<std::string>& args) {
  util::Result<std::string> path = lookPath(args[0]);
  if (!path.ok()) {
    return path.error();
  }
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored SIGPIPE would be inherited through exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // What we printed must come before what the program prints.
  util::console().out->flush();
  util::console().err->flush();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.value().c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return util::Error::plain("fork/exec " + path.value() + ": " + util::errnoText(rc));
  }
  int status = 0;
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

}  // namespace selfupdate
