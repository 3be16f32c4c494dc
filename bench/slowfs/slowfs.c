/* A slow file system for the benchmarks: a FUSE passthrough of a backing folder that waits a
   set time in every request, as a network share or a slow bus does. Not a product: it lets a
   benchmark show how a walk fares where every request costs a round trip, and a test see a
   file system that keeps no holes.

   usage: slowfs BACKING MOUNTPOINT DELAY_US [--no-holes] [FUSE options, e.g. -f]
   Runs multi-threaded, so requests in flight at once wait at once, as on a network.
   --no-holes: files keep no holes, as on FAT or some network shares: whatever a file grows by
   (a truncate or a write past its end) is allocated as zeros in the backing file, so the sizes
   and blocks it reports are those of the backing folder, which must allow fallocate. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static int backing = -1;
static long delay_us;
static int noholes;

static void wait_round_trip(void) {
  if (delay_us <= 0) return;
  struct timespec ts = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* "/a/b" relative to the backing folder: "a/b"; the root: ".". */
static const char *rel(const char *path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

/* The backing path as a full path, for the calls that have no *at form. */
static void full(char *out, size_t size, const char *path) {
  snprintf(out, size, "/proc/self/fd/%d/%s", backing, rel(path));
}

#define SLOW() wait_round_trip()
#define CHECK(call) return (call) == 0 ? 0 : -errno

static void *sf_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->use_ino = 1;
  /* Names and attributes stay cached for a second, as a network file system keeps them. */
  return NULL;
}

static int sf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  SLOW();
  if (fi) CHECK(fstat((int)fi->fh, st));
  CHECK(fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int sf_readlink(const char *path, char *buf, size_t size) {
  SLOW();
  const ssize_t n = readlinkat(backing, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = 0;
  return 0;
}

static int sf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)off, (void)fi, (void)flags;
  SLOW();
  const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -errno;
  }
  for (struct dirent *e; (e = readdir(d));) {
    struct stat st = {.st_ino = e->d_ino, .st_mode = (mode_t)DTTOIF(e->d_type)};
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  closedir(d);
  return 0;
}

static int sf_mkdir(const char *path, mode_t mode) {
  SLOW();
  CHECK(mkdirat(backing, rel(path), mode));
}
static int sf_unlink(const char *path) {
  SLOW();
  CHECK(unlinkat(backing, rel(path), 0));
}
static int sf_rmdir(const char *path) {
  SLOW();
  CHECK(unlinkat(backing, rel(path), AT_REMOVEDIR));
}
static int sf_symlink(const char *target, const char *path) {
  SLOW();
  CHECK(symlinkat(target, backing, rel(path)));
}
static int sf_rename(const char *from, const char *to, unsigned int flags) {
  SLOW();
  CHECK(renameat2(backing, rel(from), backing, rel(to), flags));
}
static int sf_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  SLOW();
  if (fi) CHECK(fchmod((int)fi->fh, mode));
  CHECK(fchmodat(backing, rel(path), mode, 0));
}
/* Without holes every byte below end has its block: those the file had no block for are
   allocated as zeros (extending the file to end). */
static int fillto(int fd, off_t end) {
  if (!noholes || end <= 0) return 0;
  CHECK(fallocate(fd, 0, 0, end));
}
static int truncatefd(int fd, off_t size) {
  const int err = fillto(fd, size);
  if (err) return err;
  CHECK(ftruncate(fd, size));
}
static int sf_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  SLOW();
  if (fi) return truncatefd((int)fi->fh, size);
  const int fd = openat(backing, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int err = truncatefd(fd, size);
  close(fd);
  return err;
}
static int sf_utimens(const char *path, const struct timespec ts[2], struct fuse_file_info *fi) {
  SLOW();
  if (fi) CHECK(futimens((int)fi->fh, ts));
  CHECK(utimensat(backing, rel(path), ts, AT_SYMLINK_NOFOLLOW));
}
static int sf_open(const char *path, struct fuse_file_info *fi) {
  SLOW();
  const int fd = openat(backing, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}
static int sf_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  SLOW();
  const int fd = openat(backing, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}
static int sf_read(const char *path, char *buf, size_t size, off_t off,
                   struct fuse_file_info *fi) {
  (void)path;
  SLOW();
  const ssize_t n = pread((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}
static int sf_write(const char *path, const char *buf, size_t size, off_t off,
                    struct fuse_file_info *fi) {
  (void)path;
  SLOW();
  const int err = fillto((int)fi->fh, off);
  if (err) return err;
  const ssize_t n = pwrite((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}
static int sf_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}
static int sf_statfs(const char *path, struct statvfs *st) {
  (void)path;
  SLOW();
  CHECK(fstatvfs(backing, st));
}
static int sf_setxattr(const char *path, const char *name, const char *value, size_t size,
                       int flags) {
  SLOW();
  char p[4096 + 64];
  full(p, sizeof p, path);
  CHECK(lsetxattr(p, name, value, size, flags));
}
static int sf_getxattr(const char *path, const char *name, char *value, size_t size) {
  SLOW();
  char p[4096 + 64];
  full(p, sizeof p, path);
  const ssize_t n = lgetxattr(p, name, value, size);
  return n < 0 ? -errno : (int)n;
}

static const struct fuse_operations ops = {
    .init = sf_init,         .getattr = sf_getattr,   .readlink = sf_readlink,
    .readdir = sf_readdir,   .mkdir = sf_mkdir,       .unlink = sf_unlink,
    .rmdir = sf_rmdir,       .symlink = sf_symlink,   .rename = sf_rename,
    .chmod = sf_chmod,       .truncate = sf_truncate, .utimens = sf_utimens,
    .open = sf_open,         .create = sf_create,     .read = sf_read,
    .write = sf_write,       .release = sf_release,   .statfs = sf_statfs,
    .setxattr = sf_setxattr, .getxattr = sf_getxattr,
};

int main(int argc, char *argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT DELAY_US [--no-holes] [FUSE options]\n", argv[0]);
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  delay_us = strtol(argv[3], NULL, 10);
  /* fuse_main takes the program name, the mount point and the options. */
  char *fargv[64];
  int fargc = 0;
  fargv[fargc++] = argv[0];
  fargv[fargc++] = argv[2];
  fargv[fargc++] = "-o";
  fargv[fargc++] = "default_permissions,allow_other,fsname=slowfs";
  for (int i = 4; i < argc && fargc < 63; ++i) {
    if (strcmp(argv[i], "--no-holes") == 0) {
      noholes = 1;
    } else {
      fargv[fargc++] = argv[i];
    }
  }
  fargv[fargc] = NULL;
  umask(0);
  return fuse_main(fargc, fargv, &ops, NULL);
}
