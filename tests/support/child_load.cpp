// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/child_load.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "picture/errors.h"
#include "picture/picture.h"
#include "picture/sanitizers.h"

namespace velmora::test {

// The child reports through its exit code (1 loaded, 0 picture-layer error, 2 any other
// std::exception) and writes the error's text into the pipe. If the pipe cannot be made, the
// default outcome comes back with exited false.
ChildOutcome load_in_child(const std::string& path, const LoadOptions& options,
                           rlim_t address_space, unsigned alarm_seconds) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!kBuiltWithSanitizer) {
      struct rlimit limit = {address_space, address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(alarm_seconds);
    int code = 1;
    std::string message;
    try {
      TPicture picture;
      picture.load_from_file(path, options);
    } catch (const Exception& e) {
      code = 0;
      message = e.what();
    } catch (const std::exception& e) {
      code = 2;
      message = e.what();
    }
    (void)!::write(fds[1], message.data(), message.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildOutcome out;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.message.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.exited = WIFEXITED(status);
  out.exit_code = out.exited ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace velmora::test
