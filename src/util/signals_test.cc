/*
 * Checks the clean-up guards, the hold and the interceptor against real signals, by what a forked
 * child leaves behind. A test passes a body to the child runner, which returns the child's wait
 * status together with the text its actions wrote to a pipe. Text carries the order of the
 * actions, while files and terminal settings are looked at from the parent, since both outlive the
 * child. Every guard is made inside a child, so no test here installs handlers in the test process
 * itself.
 */
#include "util/signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace util::signals {
namespace {

// Each case runs in a child process, since the signals end it; the parent
// reads what the child wrote to a pipe and how it ended.
struct Outcome {
  int status = 0;
  std::string said;
};

// The parent closes its write end first, as the read loop ends only when no process holds that end
// open, normally when the child is gone. Reading to the end before waitpid keeps a child with much
// to say from blocking on a full pipe. `whileRunning` runs before any reading, while the child may
// be stopped. A body that returns gives exit status 0, and _exit keeps the child out of the rest
// of the test run.
Outcome inChild(const std::function<void(int out)>& body,
                const std::function<void(pid_t)>& whileRunning = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // SIGQUIT would leave a core file behind.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (whileRunning) {
    whileRunning(pid);
  }
  Outcome o;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    o.said.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &o.status, 0);
  return o;
}

// Actions are plain function pointers, so their lambdas cannot capture the pipe; they find it
// here. It is set after the fork, in the child's own copy, and stays -1 in the parent.
int outFd = -1;

// Plain write, as this runs inside signal handlers, where stdio is not allowed.
void say(const char* s) { (void)!::write(outFd, s, std::strlen(s)); }

// Called before the fork, so the pid in the name is the test process's and parent and child use
// the same path.
std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zv-signals-" +
                  std::to_string(::getpid()) + "-" + name;
  FILE* f = std::fopen(p.c_str(), "w");
  EXPECT_NE(f, nullptr);
  std::fclose(f);
  return p;
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

TEST(SignalsTest, EndingSignalRemovesTheFileAndKeepsTheConventionalStatus) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE}) {
    SCOPED_TRACE(sig);
    std::string path = tempPath("end");
    // Status 99 is reached only if the signal did not end the child; WIFSIGNALED is then false.
    Outcome o = inChild([&](int) {
      RemoveFileOnSignal guard(path);
      ::raise(sig);
      ::_exit(99);
    });
    ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
    EXPECT_EQ(WTERMSIG(o.status), sig);
    EXPECT_FALSE(exists(path));
    ::unlink(path.c_str());
  }
  // A write to a pipe whose reader is gone, as `zvelkctl build ... | head`.
  std::string path = tempPath("pipe");
  Outcome o = inChild([&](int) {
    RemoveFileOnSignal guard(path);
    int p[2];
    if (::pipe(p) == 0) {
      ::close(p[0]);
      (void)!::write(p[1], "x", 1);
    }
    ::_exit(99);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGPIPE);
  EXPECT_FALSE(exists(path));
  ::unlink(path.c_str());
}

TEST(SignalsTest, AHeldSignalWaitsForTheGuardMadeMeanwhile) {
  // Raised while held, the signal arrives only when the hold ends: by then
  // the file's guard exists, so the file goes with the process.
  std::string path = tempPath("held");
  Outcome o = inChild([&](int) {
    // Declared outside the inner block so that it outlives the hold: the pending SIGTERM is
    // delivered at the closing brace, when the guard is already registered.
    std::optional<RemoveFileOnSignal> guard;
    {
      HoldEndingSignals hold;
      ::raise(SIGTERM);
      guard.emplace(path);
    }
    ::_exit(99);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGTERM);
  EXPECT_FALSE(exists(path));
  ::unlink(path.c_str());
}

TEST(SignalsTest, ActionsRunNewestFirstAndOnlyWhileRegistered) {
  std::string kept = tempPath("kept");
  Outcome o = inChild([&](int out) {
    outFd = out;
    Cleanup first([](void*) noexcept { say("first "); }, nullptr);
    {
      RemoveFileOnSignal gone(kept);  // unregistered before the signal
    }
    Cleanup second([](void*) noexcept { say("second "); }, nullptr);
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGTERM);
  EXPECT_EQ(o.said, "second first ");
  EXPECT_TRUE(exists(kept));
  ::unlink(kept.c_str());
}

TEST(SignalsTest, IgnoredSignalStaysIgnored) {
  Outcome o = inChild([&](int out) {
    outFd = out;
    ::signal(SIGHUP, SIG_IGN);
    // Must come after SIG_IGN is set: the first guard installs the handlers and leaves alone what
    // is ignored at that moment.
    Cleanup c([](void*) noexcept { say("ran "); }, nullptr);
    ::raise(SIGHUP);
    say("alive");
  });
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(o.said, "alive");
}

TEST(SignalsTest, InterceptedSignalsDoNotEndTheProcess) {
  Outcome o = inChild([&](int out) {
    outFd = out;
    Cleanup c([](void*) noexcept { say("cleanup "); }, nullptr);
    {
      // raise returns only after the handler has run, so the words appear in the order of the
      // calls. The last SIGINT comes after the block and takes the ending path, which adds
      // "cleanup ".
      Intercept watch(
          [](int sig, void*) noexcept {
            say(sig == SIGINT ? "int " : sig == SIGTERM ? "term " : sig == SIGHUP ? "hup " : "? ");
          },
          nullptr);
      ::raise(SIGINT);
      ::raise(SIGTERM);
      ::raise(SIGHUP);
      ::raise(SIGINT);
    }
    say("alive ");
    ::raise(SIGINT);  // no longer intercepted
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGINT);
  EXPECT_EQ(o.said, "int term hup int alive cleanup ");
}

TEST(SignalsTest, InterceptLeavesOtherSignalsEnding) {
  Outcome o = inChild([&](int out) {
    outFd = out;
    Cleanup c([](void*) noexcept { say("cleanup"); }, nullptr);
    Intercept watch([](int, void*) noexcept { say("intercepted "); }, nullptr);
    ::raise(SIGQUIT);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGQUIT);
  EXPECT_EQ(o.said, "cleanup");
}

TEST(SignalsTest, TerminalIsRestoredOnEndAndAcrossASuspend) {
  // A pseudo-terminal stands in for the user's. Its settings belong to the terminal and not to a
  // descriptor, so the parent sees what the child changed. O_NOCTTY keeps it from becoming the
  // controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  auto echo = [&] {
    termios t{};
    ::tcgetattr(tty, &t);
    return (t.c_lflag & ECHO) != 0;
  };
  termios original{};
  ASSERT_EQ(::tcgetattr(tty, &original), 0);
  // Echo is forced on, so that `original` and `quiet` differ in exactly this bit.
  original.c_lflag |= ECHO;
  ASSERT_EQ(::tcsetattr(tty, TCSANOW, &original), 0);
  termios quiet = original;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);

  // Ended by SIGQUIT with echo off: echo is back.
  Outcome o = inChild([&](int) {
    RestoreTerminalOnSignal guard(tty, original, quiet);
    ::tcsetattr(tty, TCSANOW, &quiet);
    ::raise(SIGQUIT);
  });
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGQUIT);
  EXPECT_TRUE(echo());

  // Suspended: echo is back while stopped and off again once continued.
  bool echoWhileStopped = false;
  bool echoAfterResume = true;
  o = inChild(
      [&](int out) {
        outFd = out;
        // A stop signal is discarded in an orphaned process group; a group
        // of its own whose parent is outside it is not orphaned.
        ::setpgid(0, 0);
        RestoreTerminalOnSignal guard(tty, original, quiet);
        ::tcsetattr(tty, TCSANOW, &quiet);
        ::raise(SIGTSTP);
        termios t{};
        ::tcgetattr(tty, &t);
        say((t.c_lflag & ECHO) != 0 ? "echo" : "quiet");
      },
      [&](pid_t pid) {
        int st = 0;
        // WUNTRACED makes waitpid return for a stopped child too. That does not reap it, so the
        // exit status is still there for inChild. Echo has to be read before SIGCONT, after which
        // the child turns it off again.
        ASSERT_EQ(::waitpid(pid, &st, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(st));
        echoWhileStopped = echo();
        ::kill(pid, SIGCONT);
      });
  EXPECT_TRUE(echoWhileStopped);
  ASSERT_TRUE(WIFEXITED(o.status));
  echoAfterResume = o.said == "echo";
  EXPECT_FALSE(echoAfterResume) << o.said;
  ::close(tty);
  ::close(master);
}

}  // namespace
}  // namespace util::signals
