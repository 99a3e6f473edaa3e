/*
 * Ends operations through an atomic flag paired with a pipe, and through a deadline. The flag
 * answers direct checks, while the pipe wakes threads waiting in poll.
 */
#include "util/context.h"

#include <fcntl.h>
#include <unistd.h>

namespace util {

CancelSwitch::CancelSwitch() {
  int fds[2];
  // Non-blocking, so that the write in cancel() cannot stall a signal handler.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readFd_ = fds[0];
    writeFd_ = fds[1];
  }
}

CancelSwitch::~CancelSwitch() {
  if (readFd_ >= 0) {
    ::close(readFd_);
    ::close(writeFd_);
  }
}

void CancelSwitch::cancel() noexcept {
  // Only the first caller gets false back and goes on to write.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  if (writeFd_ >= 0) {
    // One byte that nobody reads keeps the read end readable for good.
    char one = 1;
    (void)!::write(writeFd_, &one, 1);
  }
}

bool CancelSwitch::cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

Context Context::withTimeout(Clock::duration d) const {
  Context child = *this;
  Clock::time_point at = Clock::now() + d;
  if (!child.deadline_ || at < *child.deadline_) {
    child.deadline_ = at;
  }
  return child;
}

Error Context::err() const {
  // Tested before the deadline, so cancellation is reported when both apply.
  if (switch_ && switch_->cancelled()) {
    return Error::plain(kContextCanceled);
  }
  if (deadline_ && Clock::now() >= *deadline_) {
    return Error::plain(kDeadlineExceeded);
  }
  return {};
}

}  // namespace util
