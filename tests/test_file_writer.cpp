// SPDX-License-Identifier: GPL-3.0-or-later
// The safe writer against real faults of the file system: each failure leaves the old file as it
// was and no temporary file behind; a success replaces the file completely.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/errors.h"
#include "picture/file_writer.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
  return b;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(FileWriter, CreatesAFileWithTheModeOfANewFile) {
  test::TempDir dir;
  const std::string path = dir.file("out.jpg");
  const mode_t old_mask = ::umask(027);
  write_file_replacing(path, pattern(5000));
  ::umask(old_mask);
  EXPECT_EQ(test::read_file(path), pattern(5000));
  EXPECT_EQ(mode_of(path), mode_t(0640));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
}

TEST(FileWriter, ANewFileNeverReplacesWhatTookItsName) {
  test::TempDir dir;
  const std::string path = dir.file("a.jpg");
  write_new_file(path, pattern(300));
  EXPECT_EQ(test::read_file(path), pattern(300));
  // Whatever has the name by the time the file is complete stays: a file, a link that leads
  // nowhere, a folder.
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("link"));
  std::filesystem::create_directory(dir.file("folder"));
  for (const char* name : {"a.jpg", "link", "folder"}) {
    SCOPED_TRACE(name);
    try {
      write_new_file(dir.file(name), pattern(10));
      ADD_FAILURE() << "written";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.reason(), std::strerror(EEXIST));
    }
  }
  EXPECT_EQ(test::read_file(path), pattern(300));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.jpg", "folder", "link"}));
}

TEST(FileWriter, ReplacesALongerFileCompletely) {
  test::TempDir dir;
  const std::string path = dir.file("out.jpg");
  test::write_file(path, Bytes(20000, 0xEE));
  write_file_replacing(path, pattern(300));
  EXPECT_EQ(test::read_file(path), pattern(300));
  write_file_replacing(path, {});
  EXPECT_TRUE(test::read_file(path).empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
}

TEST(FileWriter, ANameOfTheLongestLengthStillGetsItsTemporaryFile) {
  test::TempDir dir;
  const std::string name(255, 'n');
  write_file_replacing(dir.file(name), pattern(10));
  EXPECT_EQ(test::read_file(dir.file(name)), pattern(10));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

void expect_create_error(const std::string& path) {
  try {
    write_file_replacing(path, pattern(1000));
    ADD_FAILURE() << "no error for " << path;
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + path + "\"");
  }
}

TEST(FileWriter, AFileThatCannotBeCreatedOrPutInPlace) {
  test::TempDir dir;
  test::write_file(dir.file("plain"), {1, 2, 3});
  std::filesystem::create_directory(dir.path() / "folder");
  test::write_file(dir.file("folder/inside"), {4});
  test::write_file(dir.file("read-only"), {5, 6});
  ASSERT_EQ(::chmod(dir.file("read-only").c_str(), 0444), 0);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"the folder does not exist", dir.file("missing/out.jpg")},
      {"the folder is a file", dir.file("plain/out.jpg")},
      // Written completely, then the rename over a folder that holds files fails.
      {"the name is a folder", dir.file("folder")},
      // Refused before anything is written, as opening it for writing would be, even for root.
      {"the file is read-only", dir.file("read-only")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_create_error(c.path);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "plain", "read-only"}));
    EXPECT_EQ(names_in(dir.path() / "folder"), std::vector<std::string>{"inside"});
    EXPECT_EQ(test::read_file(dir.file("plain")), (Bytes{1, 2, 3}));
    EXPECT_EQ(test::read_file(dir.file("read-only")), (Bytes{5, 6}));
  }
}

// Makes FOLDER refuse new files, as a read-only folder does. Permission bits do not stop root,
// so as root the folder is marked immutable instead, which stops everyone. False when neither
// can be had here.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(folder.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      ok_ = immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ~ReadOnlyFolder() {
    if (!immutable_) {
      ::chmod(folder_.c_str(), 0755);
      return;
    }
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
  bool immutable_ = false;
};

TEST(FileWriter, AReadOnlyFolderKeepsItsFile) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "ro";
  std::filesystem::create_directory(folder);
  const std::string path = (folder / "out.jpg").string();
  test::write_file(path, {9, 8, 7});
  {
    ReadOnlyFolder read_only(folder);
    if (!read_only.ok()) GTEST_SKIP() << "cannot make a folder refuse new files here (root without the immutable flag)";
    expect_create_error(path);
  }
  EXPECT_EQ(test::read_file(path), (Bytes{9, 8, 7}));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.jpg"});
}

TEST(FileWriter, AWriteCutShortByTheFileSizeLimitKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.file("out.jpg");
  const Bytes old = pattern(100);
  test::write_file(path, old);
  // In a child, so that the limit does not reach the rest of the tests. Exit codes: 0 the
  // expected error, 1 no error, 2 another error, 3 the wrong text. The window's text stays the
  // product's; the system's reason comes apart, for the tool to print beside it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    int code = 1;
    try {
      write_file_replacing(path, pattern(20000));
    } catch (const EWriteError& e) {
      code = std::strcmp(e.what(), "Error while saving bitmap.") == 0 &&
                     e.reason() == std::strerror(EFBIG) && message_with_reason(e) ==
                     std::string("Error while saving bitmap. (") + std::strerror(EFBIG) + ")"
                 ? 0
                 : 3;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(path), old);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
}

// A process that holds OUT's temporary file locked, as a writer does while it writes, until it
// is killed. Returns its id once the file exists and is locked.
pid_t hold_temporary(const std::string& temporary) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "part", 4) != 4) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  const bool ok = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return ok ? child : -1;
}

// A writer killed in the middle of its work with a named temporary file (where the file system
// has no unnamed ones) leaves it; the next process to write into that folder removes it, but
// never the temporary file of a writer that is still running.
TEST(FileWriter, StaleTemporaryFilesAreRemovedLiveOnesKept) {
  test::TempDir dir;
  const std::string path = dir.file("out.jpg");
  const std::string live = dir.file(".out.jpg.velmora-Live01");
  const std::string other = dir.file(".other.jpg.velmora-Stale1");
  test::write_file(other, pattern(10));
  pid_t writer = hold_temporary(live);
  ASSERT_GT(writer, 0);

  write_file_replacing(path, pattern(300));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".out.jpg.velmora-Live01", "out.jpg"}));

  // Killed as SIGKILL kills: no chance to clean up. Its lock goes with it.
  ::kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  // This process has swept the folder once; another run's first write sweeps it again.
  write_file_replacing(path, pattern(250));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".out.jpg.velmora-Live01", "out.jpg"}));
  const pid_t next = ::fork();
  if (next == 0) {
    write_file_replacing(path, pattern(200));
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
  EXPECT_EQ(test::read_file(path), pattern(200));
}

// A writer killed while it writes leaves nothing in the folder: its file has no name yet.
TEST(FileWriter, AWriterKilledWhileWritingLeavesNothing) {
  test::TempDir dir;
  test::write_file(dir.file("out.jpg"), {1, 2});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    // Writing and flushing 64 MB over and over: nearly all of its time is spent with its
    // temporary file in the folder, so the signal lands there.
    ::close(ready[0]);
    const Bytes big = pattern(size_t{64} << 20);
    const char c = 1;
    (void)!::write(ready[1], &c, 1);
    for (;;) write_file_replacing(dir.file("out.jpg"), big);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::usleep(150000);
  ::kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  const std::vector<std::string> names = names_in(dir.path());
  EXPECT_EQ(names, std::vector<std::string>{"out.jpg"});
  const Bytes now = test::read_file(dir.file("out.jpg"));
  EXPECT_TRUE(now == (Bytes{1, 2}) || now == pattern(size_t{64} << 20)) << now.size();
}

}  // namespace
}  // namespace velmora
