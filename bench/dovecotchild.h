// For the benchmarks that run Dovecot beside our server: the user its processes and the mail run
// as, and the master process started as a child on a configuration file and stopped again.
//
// Dovecot refuses to run its processes as root: run as root, they and the mail run as "nobody".
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace dovecotchild {

constexpr char kDovecot[] = "/usr/sbin/dovecot";

// The user Dovecot's processes and the mail run as: this one, or "nobody" when run as root.
struct MailUser {
  std::string name, group;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline MailUser PickMailUser() {
  MailUser user;
  const passwd* entry = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
  if (entry == nullptr) return user;
  user.name = entry->pw_name;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  const group* g = getgrgid(entry->pw_gid);
  user.group = g != nullptr ? g->gr_name : std::to_string(entry->pw_gid);
  return user;
}

// Starts the master in the foreground on the configuration, its output thrown away: its pid,
// or -1.
inline pid_t Start(const std::string& conf) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(kDovecot, kDovecot, "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Stops the master (and with it its processes) and waits for it.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace dovecotchild
