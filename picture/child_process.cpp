// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmora {
namespace {

// The status of a process that someone else reaped (a program that ignores SIGCHLD has its
// children reaped by the system): it has ended, how is not known.
constexpr int kUnknownStatus = -1;

// Reaps PID if it has ended (or, with WAIT, once it has).
std::optional<int> reap(pid_t pid, bool wait) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    if (got == pid) return status;
    if (got == 0) return std::nullopt;
    if (errno == EINTR) continue;
    return kUnknownStatus;
  }
}

void sleep_ms(int ms) {
  timespec t{ms / 1000, long(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno.
  int prepare(int channel, int channel_fd) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int e = 0;
    const bool ok =
        (e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) == 0 &&
        (e = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) == 0 &&
        (e = posix_spawn_file_actions_adddup2(&actions_, channel, channel_fd)) == 0 &&
        (e = posix_spawn_file_actions_addclosefrom_np(&actions_, channel_fd + 1)) == 0 &&
        (e = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP)) == 0 &&
        (e = posix_spawnattr_setsigmask(&attr_, &none)) == 0 &&
        (e = posix_spawnattr_setsigdefault(&attr_, &all)) == 0 &&
        (e = posix_spawnattr_setpgroup(&attr_, 0)) == 0;
    return ok ? 0 : e;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program, int channel,
                                                int channel_fd, int* error) {
  // The channel is moved above the child's descriptors first: had it the number CHANNEL_FD
  // already, a dup2 onto itself would leave it marked to be closed on exec.
  const int moved = ::fcntl(channel, F_DUPFD_CLOEXEC, channel_fd + 1);
  if (moved < 0) {
    *error = errno;
    return std::nullopt;
  }
  SpawnSetup setup;
  int e = setup.prepare(moved, channel_fd);
  pid_t pid = 0;
  if (e == 0) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv, environ);
  }
  ::close(moved);
  if (e != 0) {
    *error = e;
    return std::nullopt;
  }
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) kill();
}

std::optional<int> ChildProcess::poll() {
  if (!status_) status_ = reap(pid_, false);
  return status_;
}

std::optional<int> ChildProcess::wait_for(int milliseconds) {
  // A process that has said its last word ends within a few milliseconds (the system takes its
  // memory back): short steps first.
  for (int waited = 0, step = 1; !poll() && waited < milliseconds; waited += step) {
    sleep_ms(step);
    step = step < 16 ? step * 2 : 16;
  }
  return status_;
}

int ChildProcess::kill() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    status_ = reap(pid_, true);
  }
  return *status_;
}

std::string describe_wait_status(int status) {
  if (status == kUnknownStatus) return "ended";
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    const char* name = ::sigabbrev_np(s);
    return name ? std::string("ended by SIG") + name : "ended by signal " + std::to_string(s);
  }
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace velmora
