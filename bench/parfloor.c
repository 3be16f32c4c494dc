/* The parallel floor of an empty twin: the system calls of the one-thread floor (for each entry
   one fstatat of the source and either one mkdirat, or one openat(O_CREAT|O_TRUNC) + futimens +
   close), fd-relative, spread over THREADS threads: each folder is listed by one thread, its
   subfolders handed out whole and its files in batches of 64, first in, first out. Not a
   product: the measuring stick for a parallel walk where every request waits on the file
   system (bench/slowbench.sh).

   usage: parfloor SRC DST THREADS */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define BATCH 64

/* A folder and its twin, open while any task of theirs waits or runs. */
struct folder {
  int src, dst;
  int refs; /* guarded by lock */
};

/* Lists a folder (n == 0), or makes the twins of n of its files. */
struct task {
  struct task *next;
  struct folder *f;
  int n;
  char *names[BATCH];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static struct task *head, *tail; /* guarded by lock */
static long pending;             /* tasks waiting or running; guarded by lock */
static long nfiles, ndirs;       /* atomic */

static void push(struct task *t) {
  pthread_mutex_lock(&lock);
  t->next = NULL;
  if (tail)
    tail->next = t;
  else
    head = t;
  tail = t;
  ++pending;
  ++t->f->refs;
  pthread_cond_signal(&more);
  pthread_mutex_unlock(&lock);
}

static void done(struct task *t) {
  struct folder *f = t->f;
  pthread_mutex_lock(&lock);
  const int last = --f->refs == 0;
  if (--pending == 0) pthread_cond_broadcast(&more);
  pthread_mutex_unlock(&lock);
  if (last) {
    close(f->src);
    close(f->dst);
    free(f);
  }
  for (int i = 0; i < t->n; ++i) free(t->names[i]);
  free(t);
}

static struct task *newtask(struct folder *f) {
  struct task *t = calloc(1, sizeof *t);
  if (!t) abort();
  t->f = f;
  return t;
}

static void list(struct folder *f) {
  const int fd = dup(f->src);
  DIR *d = fd < 0 ? NULL : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  struct task *b = NULL;
  struct dirent *e;
  while ((e = readdir(d))) {
    const char *n = e->d_name;
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    if (e->d_type == DT_DIR) {
      mkdirat(f->dst, n, 0777);
      const int s2 = openat(f->src, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int d2 = openat(f->dst, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      __atomic_fetch_add(&ndirs, 1, __ATOMIC_RELAXED);
      if (s2 >= 0 && d2 >= 0) {
        struct folder *c = calloc(1, sizeof *c);
        if (!c) abort();
        c->src = s2;
        c->dst = d2;
        push(newtask(c));
      } else {
        if (s2 >= 0) close(s2);
        if (d2 >= 0) close(d2);
      }
      continue;
    }
    if (!b) b = newtask(f);
    b->names[b->n++] = strdup(n);
    if (b->n == BATCH) {
      push(b);
      b = NULL;
    }
  }
  if (b) push(b);
  closedir(d);
}

static void files(const struct task *t) {
  for (int i = 0; i < t->n; ++i) {
    struct stat st;
    if (fstatat(t->f->src, t->names[i], &st, AT_SYMLINK_NOFOLLOW)) continue;
    const int o = openat(t->f->dst, t->names[i], O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         0666);
    if (o < 0) continue;
    const struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(o, ts);
    close(o);
    __atomic_fetch_add(&nfiles, 1, __ATOMIC_RELAXED);
  }
}

static void *worker(void *arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&lock);
    while (!head && pending > 0) pthread_cond_wait(&more, &lock);
    struct task *t = head;
    if (t) {
      head = t->next;
      if (!head) tail = NULL;
    }
    pthread_mutex_unlock(&lock);
    if (!t) return NULL;
    if (t->n == 0) {
      list(t->f);
    } else {
      files(t);
    }
    done(t);
  }
}

int main(int argc, char **argv) {
  if (argc != 4 || atoi(argv[3]) < 1) {
    fprintf(stderr, "usage: parfloor SRC DST THREADS\n");
    return 2;
  }
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  mkdir(argv[2], 0777);
  struct folder *root = calloc(1, sizeof *root);
  if (!root) abort();
  root->src = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  root->dst = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root->src < 0 || root->dst < 0) {
    perror("open");
    return 1;
  }
  push(newtask(root));
  const int threads = atoi(argv[3]);
  pthread_t *th = calloc((size_t)threads, sizeof *th);
  if (!th) abort();
  for (int i = 0; i < threads; ++i) pthread_create(&th[i], NULL, worker, NULL);
  for (int i = 0; i < threads; ++i) pthread_join(th[i], NULL);
  free(th);
  fprintf(stderr, "%ld folders, %ld files\n", ndirs, nfiles);
  return 0;
}
