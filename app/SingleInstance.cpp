#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovrin {

std::string SingleInstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/RUZozudiv";
  return "/tmp/RUZozudiv-" + std::to_string(getuid());
}

InstanceLock AcquireSingleInstanceLock() {
  const std::string path = SingleInstanceLockPath();
  // The fallback lives in a shared directory: never follow a planted link,
  // never block on a planted FIFO, and trust only a plain file of our own.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::Unavailable;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return InstanceLock::Unavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::Acquired;  // fd stays open
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? InstanceLock::AlreadyRunning : InstanceLock::Unavailable;
}

}  // namespace tovrin
