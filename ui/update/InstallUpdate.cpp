#include "ui/update/InstallUpdate.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ui/update/WorkingFile.h"

namespace tovrin {

namespace {

// rename that fails rather than replace an existing name.
bool RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name as well.
  if (::link(from, to) != 0) return false;
  if (::unlink(from) != 0) {
    const int error = errno;
    ::unlink(to);
    errno = error;
    return false;
  }
  return true;
}

// The complete new executable under a fresh temporary name; empty on failure.
std::string WriteTemporaryExecutable(const QByteArray& content) {
  std::string name = std::string(".") + kExecutableName + ".update-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  const bool written = WriteAll(fd, content) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written) {
    ::unlink(name.c_str());
    return {};
  }
  return name;
}

void SyncWorkingDirectory() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

InstallResult InstallExecutable(const QByteArray& content) {
  const std::string temporary = WriteTemporaryExecutable(content);
  if (temporary.empty()) return InstallResult::Failed;

  bool movedOld = RenameNoReplace(kExecutableName, kBackupName);
  if (!movedOld && errno != ENOENT) {
    const InstallResult result =
        errno == EEXIST ? InstallResult::BackupExists : InstallResult::Failed;
    ::unlink(temporary.c_str());
    return result;
  }
  // No "tovrin" here (ENOENT): the new file arrives as a new file.
  if (!RenameNoReplace(temporary.c_str(), kExecutableName)) {
    if (movedOld) RenameNoReplace(kBackupName, kExecutableName);
    ::unlink(temporary.c_str());
    return InstallResult::Failed;
  }
  SyncWorkingDirectory();
  return InstallResult::Installed;
}

}  // namespace tovrin
