// The original folders of restored files, made below the target directory:
// a folder whose name restored files have taken many times over.

#include "recover/TargetFolders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/TempDir.h"

namespace tovrin {
namespace {

TEST(TargetFolders, AFolderNameTakenTenThousandTimesOver) {
  // 10,001 restored files named X take X and X (1) to X (10000), every form
  // the folder X could once get: its files all failed with "cannot make
  // the folder X (10000): File exists".
  test::TempDir dir;
  for (int n = 0; n <= 10000; ++n) {
    const std::string name = n == 0 ? "X" : "X (" + std::to_string(n) + ")";
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  const int target = ::open(dir.Path().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(target, 0);
  TargetFolders folders;
  std::string path;
  ASSERT_GE(folders.Open(target, dir.Path(), "X/a", 0, &path), 0) << std::strerror(errno);
  EXPECT_EQ(path, dir / "X (10001)/a");

  // A form below it that comes free is not the folder X became: every file
  // of X goes on into the same one, without a walk over the numbers again.
  ASSERT_EQ(::unlink((dir / "X (5)").c_str()), 0);
  for (const char* folder : {"X/b", "X", "X/a/c"}) {
    ASSERT_GE(folders.Open(target, dir.Path(), folder, 0, &path), 0) << folder;
    EXPECT_EQ(path, dir.Path() + "/X (10001)" + std::string(folder).substr(1)) << folder;
  }
  struct stat info {};
  EXPECT_NE(::lstat((dir / "X (5)").c_str(), &info), 0) << "nothing made there";
  ::close(target);
}

}  // namespace
}  // namespace tovrin
