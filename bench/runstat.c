/* runstat: runs a command and prints, on one line, its wall time, CPU times, peak resident
   memory and exit status:
     wall_s=0.812 user_s=0.101 sys_s=0.690 maxrss_kb=3456 status=0
   The command's own output is left alone; with -o FILE the line goes to FILE instead of
   standard output. runstat exits with the command's status (128 + signal when it was killed,
   127 when it could not be started), so a script can test it as the command's own; 125 is
   runstat's own failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval tv) {
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

static int usage(void) {
  fprintf(stderr, "usage: runstat [-o FILE] [--] COMMAND [ARG...]\n");
  return 125;
}

int main(int argc, char** argv) {
  const char* out = NULL;
  int i = 1;
  if (i < argc && strcmp(argv[i], "-o") == 0) {
    if (i + 1 >= argc) return usage();
    out = argv[i + 1];
    i += 2;
  }
  if (i < argc && strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) return usage();

  /* Opened before the run, so a bad path is known before any time is spent. */
  FILE* report = stdout;
  if (out && !(report = fopen(out, "we"))) { /* close-on-exec: the command never sees it */
    fprintf(stderr, "runstat: %s: %s\n", out, strerror(errno));
    return 125;
  }
  fflush(NULL); /* nothing buffered may be written twice by the child */

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "runstat: fork: %s\n", strerror(errno));
    return 125;
  }
  if (pid == 0) {
    execvp(argv[i], argv + i);
    fprintf(stderr, "runstat: %s: %s\n", argv[i], strerror(errno));
    _exit(127);
  }

  int wstatus = 0;
  struct rusage ru;
  pid_t got;
  do got = wait4(pid, &wstatus, 0, &ru);
  while (got < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (got < 0) {
    fprintf(stderr, "runstat: wait4: %s\n", strerror(errno));
    return 125;
  }

  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  double wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  /* ru_maxrss is in KiB on Linux. */
  fprintf(report, "wall_s=%.3f user_s=%.3f sys_s=%.3f maxrss_kb=%ld status=%d\n", wall,
          seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss, status);
  if (fclose(report) != 0) {
    fprintf(stderr, "runstat: cannot write the report: %s\n", strerror(errno));
    return 125;
  }
  return status;
}
