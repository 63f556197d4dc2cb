/* Kills the program it is preloaded into (LD_PRELOAD) at a chosen write step of one file, so that
 * a test can kill the real server between any two writes of that file without a hook in the
 * program itself.
 *
 * The steps are the calls that change the file: pwrite (and pwrite64) on a descriptor of it,
 * fsync and fdatasync of it, ftruncate of it, and a rename onto it. A descriptor belongs to the
 * file when its path (read from /proc/self/fd) ends in a name that begins with
 * QVS_STEPKILL_NAME; a rename when its new name does. The QVS_STEPKILL_AT-th step counted from
 * the program's start appends its kind ("write", "sync", "truncate", "rename") and a newline to
 * the file QVS_STEPKILL_NOTE and kills the process with SIGKILL before the call is made. Without
 * QVS_STEPKILL_AT (or with 0) nothing is killed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long gSteps;

static const char* LeafOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static int NameMatches(const char* path) {
  const char* prefix = getenv("QVS_STEPKILL_NAME");
  if (prefix == NULL || prefix[0] == '\0' || path == NULL) return 0;
  return strncmp(LeafOf(path), prefix, strlen(prefix)) == 0;
}

static int DescriptorMatches(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return NameMatches(path);
}

/* Counts a step of the file; at the chosen one, notes its kind and dies. */
static void Step(const char* kind) {
  const char* at = getenv("QVS_STEPKILL_AT");
  const long target = at != NULL ? strtol(at, NULL, 10) : 0;
  const long step = atomic_fetch_add(&gSteps, 1) + 1;
  if (target <= 0 || step != target) return;
  const char* note = getenv("QVS_STEPKILL_NOTE");
  if (note != NULL) {
    const int fd = open(note, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t ignored = write(fd, kind, strlen(kind));
      ignored = write(fd, "\n", 1);
      (void)ignored;
      close(fd);
    }
  }
  raise(SIGKILL);
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t pwrite(int fd, const void* data, size_t length, off_t at) {
  if (DescriptorMatches(fd)) Step("write");
  return NEXT("pwrite", ssize_t (*)(int, const void*, size_t, off_t))(fd, data, length, at);
}

ssize_t pwrite64(int fd, const void* data, size_t length, off_t at) {
  if (DescriptorMatches(fd)) Step("write");
  return NEXT("pwrite64", ssize_t (*)(int, const void*, size_t, off_t))(fd, data, length, at);
}

int fsync(int fd) {
  if (DescriptorMatches(fd)) Step("sync");
  return NEXT("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
  if (DescriptorMatches(fd)) Step("sync");
  return NEXT("fdatasync", int (*)(int))(fd);
}

int ftruncate(int fd, off_t length) {
  if (DescriptorMatches(fd)) Step("truncate");
  return NEXT("ftruncate", int (*)(int, off_t))(fd, length);
}

int ftruncate64(int fd, off_t length) {
  if (DescriptorMatches(fd)) Step("truncate");
  return NEXT("ftruncate64", int (*)(int, off_t))(fd, length);
}

int rename(const char* from, const char* to) {
  if (NameMatches(to)) Step("rename");
  return NEXT("rename", int (*)(const char*, const char*))(from, to);
}
