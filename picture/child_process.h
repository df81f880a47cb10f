// SPDX-License-Identifier: GPL-3.0-or-later
// A program started by the picture layer to do work it does not trust itself with (decoding
// through a library that may crash), and always reaped: the process is killed and waited for when
// its owner goes, so that no zombie or stray process outlives it.
//
// The program is started with posix_spawn, not a bare fork: this process has threads (the engine's
// workers, the window's), and a forked copy of it may find a lock that one of them held at that
// moment taken for ever (glibc's time-zone lock, which LibRaw's date parsing needs, is one).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora {

class ChildProcess {
 public:
  // Starts PROGRAM (a path) with CHANNEL as its descriptor CHANNEL_FD, /dev/null as its standard
  // input and output, this process's standard error, no other descriptor, every signal at its
  // default and none blocked, in a process group of its own (so that a Ctrl+C at the terminal
  // reaches this process, which decides what becomes of the child). Returns no process and sets
  // *ERROR to the errno when it cannot be started.
  static std::optional<ChildProcess> start(const std::string& program, int channel,
                                           int channel_fd, int* error);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process if it still runs, and reaps it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The process's wait status if it has ended (reaping it), without waiting.
  std::optional<int> poll();
  // Waits at most MILLISECONDS for the process to end; its wait status, or none.
  std::optional<int> wait_for(int milliseconds);
  // Kills the process and waits for it; its wait status.
  int kill();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// A wait status in words: "ended by SIGSEGV", "ended with status 3".
std::string describe_wait_status(int status);

}  // namespace velmora
