/* Times short commands in turn: run 1 of each, then run 2 of each, and so
 * on, so that whatever else the machine does at a moment weighs on all of
 * them alike. Prints one line per command: its median wall time in seconds.
 *
 *   interleave RUNS WARMUP 'cmd arg...' ['cmd arg...' ...]
 *
 * Each run is started as a shell-less command (words split at blanks) with
 * standard input, output and error on /dev/null, by posix_spawn as
 * hyperfine -N does. Exit statuses are ignored: a usage error is one of the
 * commands timed. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 16, kMaxWords = 32 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > kMaxCommands) {
    fprintf(stderr, "usage: interleave RUNS WARMUP 'cmd arg...' ...\n");
    return 2;
  }
  const int runs = atoi(argv[1]), warmup = atoi(argv[2]), n = argc - 3;
  if (runs <= 0 || warmup < 0) {
    fprintf(stderr, "interleave: bad run count\n");
    return 2;
  }
  char* words[kMaxCommands][kMaxWords + 1];
  for (int i = 0; i < n; i++) {
    char* text = strdup(argv[i + 3]);
    int k = 0;
    for (char* w = strtok(text, " "); w != NULL && k < kMaxWords; w = strtok(NULL, " ")) {
      words[i][k++] = w;
    }
    words[i][k] = NULL;
    if (k == 0) {
      fprintf(stderr, "interleave: empty command\n");
      return 2;
    }
  }
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  double* times = calloc((size_t)n * (size_t)runs, sizeof(double));
  if (times == NULL) {
    perror("interleave");
    return 1;
  }
  for (int r = -warmup; r < runs; r++) {
    for (int i = 0; i < n; i++) {
      pid_t pid;
      const double start = now();
      int err = posix_spawn(&pid, words[i][0], &io, NULL, words[i], environ);
      if (err != 0) {
        fprintf(stderr, "interleave: %s: %s\n", words[i][0], strerror(err));
        return 1;
      }
      int status;
      if (waitpid(pid, &status, 0) < 0) {
        perror("interleave: waitpid");
        return 1;
      }
      if (r >= 0) {
        times[(size_t)i * (size_t)runs + (size_t)r] = now() - start;
      }
    }
  }
  for (int i = 0; i < n; i++) {
    double* t = times + (size_t)i * (size_t)runs;
    qsort(t, (size_t)runs, sizeof(double), compare);
    const double median = runs % 2 ? t[runs / 2] : (t[runs / 2 - 1] + t[runs / 2]) / 2;
    printf("%.9f\n", median);
  }
  free(times);
  posix_spawn_file_actions_destroy(&io);
  return 0;
}
