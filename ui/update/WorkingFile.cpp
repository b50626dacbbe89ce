/*
 * Writes and reads whole files with POSIX calls, opening them with O_NOFOLLOW so that a symbolic
 * link at the final name makes open fail.
 */
#include "ui/update/WorkingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovrin {

bool WriteAll(int fd, const QByteArray& content) {
  qsizetype done = 0;
  while (done < content.size()) {
    const ssize_t n =
        ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero would otherwise loop forever, so it counts as failure.
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool WriteWorkingFile(const char* name, const QByteArray& content) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, content);
  // close is checked as well, because some write errors are reported only there.
  return ::close(fd) == 0 && written;
}

bool ReadWorkingFile(const char* name, qint64 maxBytes, QByteArray& content) {
  const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char chunk[4096];
  ssize_t n = 0;
  // One chunk past the cap can be read, which then fails the final check. With a cap of 4096 and a
  // file of 5000 bytes, the reads add 4096 then 904 bytes, ending at 5000.
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && content.size() <= maxBytes) {
    content.append(chunk, n);
  }
  ::close(fd);
  // n is 0 only at end of file; a read error leaves -1, and stopping at the cap leaves a positive
  // count.
  return n == 0 && content.size() <= maxBytes;
}

}  // namespace tovrin
