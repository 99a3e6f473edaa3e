/* Preloaded into `log -f` by bench/run.py so that the pause between two
 * polls takes no time and thousands of polls fit in a benchmark. */
#include <time.h>

int nanosleep(const struct timespec* req, struct timespec* rem) {
  (void)req;
  if (rem) {
    rem->tv_sec = 0;
    rem->tv_nsec = 0;
  }
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
  (void)clock;
  (void)flags;
  return nanosleep(req, rem);
}
