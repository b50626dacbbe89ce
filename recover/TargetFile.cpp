#include "recover/TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace tovrin {

namespace {

// Splits a path into its directory ("." when it has none) and its last name.
void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
  } else {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// Names the target without replacing anything. renameat2 may be missing (old
// kernels, some file systems); link then unlink gives the same promise there.
int RenameNoReplace(int directory, const char* from, const char* to) {
  if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (linkat(directory, from, directory, to, 0) != 0) return -1;
  unlinkat(directory, from, 0);
  return 0;
}

// An unnamed file (O_TMPFILE) needs neither a temporary name nor a rename:
// it is linked under the target's name through /proc/self/fd, and linkat
// never replaces. Where /proc is not mounted the named temporary file serves.
bool UnnamedFilesLinkable() {
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

}  // namespace

TargetFile::~TargetFile() {
  Discard();
  if (directory_ >= 0) close(directory_);
}

TargetOutcome TargetFile::Fail(const char* what, int error) {
  error_ = std::string(what) + ": " + std::strerror(error);
  return TargetOutcome::Failed;
}

TargetOutcome TargetFile::Create(const std::string& targetPath) {
  std::string directory;
  SplitPath(targetPath, directory, targetName_);
  if (targetName_.empty() || targetName_ == "." || targetName_ == "..") {
    error_ = "the target path does not name a file";
    return TargetOutcome::Failed;
  }
  directory_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) return Fail("cannot open the target directory", errno);

  struct stat existing {};
  if (fstatat(directory_, targetName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return TargetOutcome::Exists;
  }
  if (errno != ENOENT) return Fail("cannot look at the target", errno);

  if (UnnamedFilesLinkable()) {
    const int file = openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (file >= 0) {
      file_ = file;
      unnamed_ = true;
      return TargetOutcome::Ok;
    }
    // File systems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return Fail("cannot create a file in the target directory", errno);
    }
  }

  // Seeded once per thread: a random_device per file costs more than the file.
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".tovrin-%016llx.part",
                  static_cast<unsigned long long>(random()));
    const int file =
        openat(directory_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0) {
      file_ = file;
      temporaryName_ = name;
      return TargetOutcome::Ok;
    }
    if (errno != EEXIST) return Fail("cannot create a file in the target directory", errno);
  }
  return Fail("cannot create a file in the target directory", EEXIST);
}

TargetOutcome TargetFile::Write(const uint8_t* bytes, size_t count) {
  if (file_ < 0) return Fail("write", EBADF);
  while (count > 0) {
    if (position_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      return Fail("write", EFBIG);
    }
    const ssize_t done = pwrite(file_, bytes, count, static_cast<off_t>(position_));
    if (done < 0) {
      if (errno == EINTR) continue;
      return Fail("write", errno);
    }
    if (done == 0) return Fail("write", ENOSPC);
    bytes += done;
    count -= static_cast<size_t>(done);
    position_ += static_cast<uint64_t>(done);
  }
  return TargetOutcome::Ok;
}

TargetOutcome TargetFile::Skip(uint64_t count) {
  if (count > std::numeric_limits<uint64_t>::max() - position_) return Fail("seek", EFBIG);
  position_ += count;
  return TargetOutcome::Ok;
}

TargetOutcome TargetFile::Commit(uint64_t length) {
  if (file_ < 0) return Fail("commit", EBADF);
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return Fail("set the length", EFBIG);
  }
  if (ftruncate(file_, static_cast<off_t>(length)) != 0) return Fail("set the length", errno);
  if (unnamed_) return CommitUnnamed();
  // close() reports delayed write errors of some file systems (NFS, quotas).
  const int file = file_;
  file_ = -1;
  if (close(file) != 0) {
    const int error = errno;
    unlinkat(directory_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
    return Fail("close", error);
  }
  if (RenameNoReplace(directory_, temporaryName_.c_str(), targetName_.c_str()) != 0) {
    const int error = errno;
    unlinkat(directory_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
    if (error == EEXIST) return TargetOutcome::Exists;
    return Fail("cannot give the file its name", error);
  }
  temporaryName_.clear();
  return TargetOutcome::Ok;
}

TargetOutcome TargetFile::CommitUnnamed() {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file_);
  const int linked = linkat(AT_FDCWD, path, directory_, targetName_.c_str(), AT_SYMLINK_FOLLOW);
  const int linkError = errno;
  const int file = file_;
  file_ = -1;
  // close() reports delayed write errors of some file systems (NFS, quotas).
  const int closed = close(file);
  const int closeError = errno;
  if (linked != 0) {
    if (linkError == EEXIST) return TargetOutcome::Exists;
    return Fail("cannot give the file its name", linkError);
  }
  if (closed != 0) {
    unlinkat(directory_, targetName_.c_str(), 0);
    return Fail("close", closeError);
  }
  return TargetOutcome::Ok;
}

void TargetFile::Discard() {
  if (file_ >= 0) {
    close(file_);
    file_ = -1;
  }
  if (!temporaryName_.empty() && directory_ >= 0) {
    unlinkat(directory_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
  }
}

}  // namespace tovrin
