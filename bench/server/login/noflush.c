/* The login benchmark's floor: loaded into the server (LD_PRELOAD), it makes every flush return at
   once without reaching the disk, so that the same logins run without waiting for it. A
   measurement only: a server run so keeps nothing safe across a crash. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
