// SPDX-License-Identifier: GPL-3.0-or-later
// What the window benchmarks share: seams that answer the window's dialogs without a person, and
// running this program again as a child process (a fresh heap and its own peak memory) that
// reports its figures on standard output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/seams.h"

namespace velmora::bench {

class SilentMessageBox final : public toolkit::MessageBoxSeam {
 public:
  toolkit::MessageResult show(QWidget*, const QString&, const QString& text, toolkit::MessageIcon,
                              toolkit::MessageButtons) override {
    last = text;
    return toolkit::MessageResult::kOk;
  }
  QString last;
};

class FixedFolder final : public toolkit::FolderChooserSeam {
 public:
  explicit FixedFolder(std::string folder) : folder_(std::move(folder)) {}
  std::optional<std::string> choose(QWidget*, const QString&, const std::string&) override {
    return folder_;
  }

 private:
  std::string folder_;
};

// Steps without a dialog; waits run the seam's own nested event loop.
class NoProgress final : public toolkit::ProgressSeam {
 public:
  void begin(QWidget*, int) override {}
  bool step(int, const QString&) override { return true; }
  void end() override {}
};

// Runs SELF with ARGS and returns what it printed on standard output.
inline std::string run_self(const char* self, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self, argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(r));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

}  // namespace velmora::bench
