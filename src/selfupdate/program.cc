#include "selfupdate/program.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/console.h"
#include "util/files.h"
#include "util/signals.h"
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

namespace {

// What a signal handler needs to end the program and remove its file; only
// plain data, as the handler may neither allocate nor lock.
struct Running {
  pid_t pid;
  const char* output;  ///< "" when there is nothing to remove
};

void endProgram(void* arg) noexcept {
  const auto* r = static_cast<const Running*>(arg);
  // Killed and reaped before the file goes, so that nothing writes it again.
  ::kill(r->pid, SIGKILL);
  while (::waitpid(r->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (r->output[0] != '\0') {
    ::unlink(r->output);
  }
}

// The environment block of the program: ours less `unset`, plus `set`.
std::vector<std::string> programEnvironment(const ProgramOptions& opts) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const std::string& u : opts.unset) {
      dropped = dropped || name == u;
    }
    for (const auto& [k, v] : opts.set) {
      dropped = dropped || name == k;
    }
    if (!dropped) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : opts.set) {
    env.push_back(k + "=" + v);
  }
  return env;
}

}  // namespace

util::Error runProgram(const std::vector<std::string>& args, const ProgramOptions& opts) {
  util::Result<std::string> path = lookPath(args[0]);
  if (!path.ok()) {
    return path.error();
  }
  std::vector<char*> argv;
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = programEnvironment(opts);
  std::vector<char*> envp;
  for (auto& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  // The input is all in the pipe before the program starts, so that no
  // writer has to wait for it; the tool's end is closed, so it reads to an end.
  util::OwnedFd inputEnd;
  if (!opts.input.empty()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return util::sysError("pipe", path.value(), errno);
    }
    inputEnd = util::OwnedFd(fds[0]);
    util::OwnedFd writeEnd(fds[1]);
    int capacity = ::fcntl(writeEnd.get(), F_GETPIPE_SZ);
    int err = capacity < 0 ? errno : opts.input.size() > static_cast<size_t>(capacity) ? E2BIG : 0;
    if (err == 0) {
      err = util::writeAll(writeEnd.get(), opts.input);
    }
    if (err != 0) {
      return util::sysError("write", path.value() + " input", err);
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputEnd.valid()) {
    posix_spawn_file_actions_adddup2(&actions, inputEnd.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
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
  // From the start of the program until the clean-up action is registered,
  // a signal would end the tool and leave the program running: held back
  // meanwhile (the program itself starts with none blocked).
  const sigset_t ending = util::signals::endingSignals();
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  Running running{0, opts.output.c_str()};
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, path.value().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  inputEnd.close();
  if (rc != 0) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return util::Error::plain("fork/exec " + path.value() + ": " + util::errnoText(rc));
  }
  running.pid = pid;
  std::optional<util::signals::Cleanup> guard;
  guard.emplace(&endProgram, &running);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // Waited for without reaping it, so that its process id cannot go to
  // another process while the clean-up action may still use it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      int err = errno;
      return util::sysError("wait", path.value(), err);
    }
  }
  ::pthread_sigmask(SIG_BLOCK, &ending, &old);
  guard.reset();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
