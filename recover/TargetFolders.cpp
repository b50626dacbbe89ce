#include "recover/TargetFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <cerrno>
#include <limits>
#include <string_view>

namespace tovrin {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// The first numbered form from the one this name got before (or the name
// itself) that is, or can become, a directory of its own on `device`, the
// target's file system.
int TargetFolders::OpenOrMake(int parent, dev_t device, const std::string& parentKey,
                              const SafeName& name, std::string& made) {
  const std::string key = parentKey + '\0' + NumberedFileName(name, 0);
  int& form = formOf_[key];
  for (int n = form;; ++n) {
    made = NumberedFileName(name, n);
    // Twice at most: once more after making it, or after someone else did.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int fd = openat(parent, made.c_str(), kOpenFlags);
      if (fd >= 0) {
        // Another file system mounted there (it may be the scanned volume,
        // which the check of the target directory alone does not see): the
        // next form, as for a name a file takes.
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_dev == device) {
          form = n;
          return fd;
        }
        close(fd);
        break;
      }
      // A file takes the name (ENOTDIR), or a link (ELOOP): the next form.
      if (errno == ENOTDIR || errno == ELOOP) break;
      if (errno != ENOENT) return -1;
      if (mkdirat(parent, made.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    if (n == std::numeric_limits<int>::max()) break;
  }
  errno = EEXIST;
  return -1;
}

TargetFolders::~TargetFolders() {
  for (const Opened& o : open_) close(o.fd);
}

int TargetFolders::Open(int directoryFd, const std::string& directory, const QString& folder,
                        int position, std::string* path) {
  *path = directory;
  struct stat base {};
  if (fstat(directoryFd, &base) != 0) return -1;
  std::string key = std::to_string(base.st_dev) + ':' + std::to_string(base.st_ino);
  const std::string directoryKey = key;
  key += '\0';
  // As recorded: two names that differ only in unpaired surrogates differ here.
  key.append(reinterpret_cast<const char*>(folder.utf16()),
             static_cast<size_t>(folder.size()) * sizeof(char16_t));
  for (const Opened& o : open_) {
    if (o.key == key) {
      *path = o.path;
      return o.fd;
    }
  }
  int fd = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  std::string parentKey = directoryKey;
  for (const QString& component : folder.split(u'/', Qt::SkipEmptyParts)) {
    const SafeName name =
        MakeSafeName(std::u16string_view(reinterpret_cast<const char16_t*>(component.utf16()),
                                         static_cast<size_t>(component.size())),
                     position);
    std::string made;
    const int inner = OpenOrMake(fd, base.st_dev, parentKey, name, made);
    const int error = errno;
    close(fd);
    *path = JoinTargetPath(*path, made);
    if (inner < 0) {
      errno = error;
      return -1;
    }
    parentKey += '/';
    parentKey += made;
    fd = inner;
  }
  if (open_.size() == kOpenFolders) {
    close(open_.front().fd);
    open_.pop_front();
  }
  open_.push_back({std::move(key), *path, fd});
  return fd;
}

}  // namespace tovrin
