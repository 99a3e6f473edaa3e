#include "util/signals.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace util::signals {
namespace {

// Everything the handler touches is a fixed table of lock-free atomics:
// a handler may run on any thread, at any point of the code it interrupts.
constexpr int kSlots = 16;

enum State : int {
  kFree,
  kWriting,    // claimed by a (un)registration; the handler keeps off
  kActive,     // registered
  kRunning,    // a handler runs or ran its action
  kSuspended,  // its action ran for a suspend; the resume is still due
};

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<uint64_t> seq{0};
  std::atomic<Action> onEnd{nullptr};
  std::atomic<Action> onResume{nullptr};
  std::atomic<void*> arg{nullptr};
};

Slot slots[kSlots];
std::atomic<uint64_t> nextSeq{1};

std::atomic<Intercept::Fn> interceptFn{nullptr};
std::atomic<void*> interceptArg{nullptr};
std::atomic<int> interceptCalls{0};

// Set by the first handler that ends the process.
std::atomic<bool> ending{false};

// SIGPIPE too: libcurl sends with MSG_NOSIGNAL, so one comes only from a
// write to a pipe whose reader went away (standard output, a trace pipe) or
// from kill(1), and ends the process as its default action would.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

void onSignal(int sig);

struct sigaction ourAction() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // Restarting keeps reads and writes of the interrupted code going after
  // an intercepted signal or a resume.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : kEnding) {
    sigaddset(&sa.sa_mask, s);
  }
  sigaddset(&sa.sa_mask, SIGTSTP);
  return sa;
}

void installOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = ourAction();
    auto install = [&](int sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        ::sigaction(sig, &sa, nullptr);
      }
    };
    for (int s : kEnding) {
      install(s);
    }
    install(SIGTSTP);
  });
}

// Runs the registered actions newest first; for a suspend only those that
// have a resume step, which are then left kSuspended.
void runActions(bool suspend) {
  uint64_t below = UINT64_MAX;
  for (;;) {
    int pick = -1;
    uint64_t best = 0;
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots[i];
      uint64_t q = s.seq.load(std::memory_order_acquire);
      if (s.state.load(std::memory_order_acquire) == kActive && q < below && q > best &&
          (!suspend || s.onResume.load(std::memory_order_acquire) != nullptr)) {
        pick = i;
        best = q;
      }
    }
    if (pick < 0) {
      return;
    }
    below = best;
    Slot& s = slots[pick];
    int expected = kActive;
    if (s.state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) {
      s.onEnd.load(std::memory_order_acquire)(s.arg.load(std::memory_order_acquire));
      if (suspend) {
        s.state.store(kSuspended, std::memory_order_release);
      }
    }
  }
}

void runResumes() {
  for (Slot& s : slots) {
    if (s.state.load(std::memory_order_acquire) == kSuspended) {
      s.onResume.load(std::memory_order_acquire)(s.arg.load(std::memory_order_acquire));
      s.state.store(kActive, std::memory_order_release);
    }
  }
}

// Lets `sig` take its default action now. Returns only for a suspend, once
// the process continues.
void raiseDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void onSignal(int sig) {
  int savedErrno = errno;
  if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
    interceptCalls.fetch_add(1, std::memory_order_acq_rel);
    Intercept::Fn fn = interceptFn.load(std::memory_order_acquire);
    if (fn != nullptr) {
      fn(sig, interceptArg.load(std::memory_order_acquire));
    }
    interceptCalls.fetch_sub(1, std::memory_order_acq_rel);
    if (fn != nullptr) {
      errno = savedErrno;
      return;
    }
  }
  if (sig == SIGTSTP) {
    runActions(true);
    raiseDefault(sig);
    struct sigaction sa = ourAction();
    ::sigaction(sig, &sa, nullptr);
    runResumes();
    errno = savedErrno;
    return;
  }
  if (ending.exchange(true, std::memory_order_acq_rel)) {
    // Another thread is already cleaning up and will end the process.
    for (;;) {
      ::pause();
    }
  }
  runActions(false);
  raiseDefault(sig);
  // Not reached: the default action of every ending signal ends the process.
  ::_exit(128 + sig);
}

int claimSlot(Action onEnd, void* arg, Action onResume) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    int expected = kFree;
    if (s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
      s.onEnd.store(onEnd, std::memory_order_relaxed);
      s.onResume.store(onResume, std::memory_order_relaxed);
      s.arg.store(arg, std::memory_order_relaxed);
      s.seq.store(nextSeq.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
      s.state.store(kActive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

}  // namespace

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) {
    sigaddset(&set, sig);
  }
  return set;
}

Cleanup::Cleanup(Action onEnd, void* arg, Action onResume) {
  installOnce();
  slot_ = claimSlot(onEnd, arg, onResume);
  // More guards alive at once than any command nests is a program error.
  assert(slot_ >= 0);
}

Cleanup::~Cleanup() {
  if (slot_ < 0) {
    return;
  }
  Slot& s = slots[slot_];
  for (;;) {
    int expected = kActive;
    if (s.state.compare_exchange_weak(expected, kWriting, std::memory_order_acq_rel)) {
      break;
    }
    // A handler on another thread is running this action; it ends the
    // process or hands the slot back after a resume.
    ::sched_yield();
  }
  s.onEnd.store(nullptr, std::memory_order_relaxed);
  s.onResume.store(nullptr, std::memory_order_relaxed);
  s.arg.store(nullptr, std::memory_order_relaxed);
  s.seq.store(0, std::memory_order_release);
  s.state.store(kFree, std::memory_order_release);
}

RemoveFileOnSignal::RemoveFileOnSignal(std::string path)
    : path_(std::move(path)), guard_(&RemoveFileOnSignal::remove, this) {}

void RemoveFileOnSignal::remove(void* self) noexcept {
  ::unlink(static_cast<RemoveFileOnSignal*>(self)->path_.c_str());
}

RestoreTerminalOnSignal::RestoreTerminalOnSignal(int fd, const termios& original,
                                                 const termios& active)
    : fd_(fd),
      original_(original),
      active_(active),
      guard_(&RestoreTerminalOnSignal::restore, this, &RestoreTerminalOnSignal::reapply) {}

void RestoreTerminalOnSignal::restore(void* self) noexcept {
  auto* t = static_cast<RestoreTerminalOnSignal*>(self);
  ::tcsetattr(t->fd_, TCSANOW, &t->original_);
}

void RestoreTerminalOnSignal::reapply(void* self) noexcept {
  auto* t = static_cast<RestoreTerminalOnSignal*>(self);
  ::tcsetattr(t->fd_, TCSANOW, &t->active_);
}

Intercept::Intercept(Fn fn, void* arg) {
  installOnce();
  interceptArg.store(arg, std::memory_order_release);
  Fn expected = nullptr;
  bool set = interceptFn.compare_exchange_strong(expected, fn, std::memory_order_acq_rel);
  assert(set && "one interceptor at a time");
  (void)set;
}

Intercept::~Intercept() {
  interceptFn.store(nullptr, std::memory_order_release);
  while (interceptCalls.load(std::memory_order_acquire) > 0) {
    ::sched_yield();
  }
  interceptArg.store(nullptr, std::memory_order_release);
}

HoldEndingSignals::HoldEndingSignals() {
  const sigset_t held = endingSignals();
  ::pthread_sigmask(SIG_BLOCK, &held, &old_);
}

HoldEndingSignals::~HoldEndingSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace util::signals
