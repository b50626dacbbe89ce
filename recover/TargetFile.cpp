#include "recover/TargetFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// The named temporary file's name: ".tovrin-", a random number and its
// check value (SipHash under this key) in hexadecimal, ".part". The key is
// no secret: it only keeps the names of other programs from passing for ours.
constexpr char kTemporaryPrefix[] = ".tovrin-";
constexpr char kTemporarySuffix[] = ".part";
constexpr unsigned char kNameKey[crypto_shorthash_KEYBYTES] = {
    't', 'o', 'v', 'r', 'i', 'n', ' ', 'p', 'a', 'r', 't', ' ', 'n', 'a', 'm', 'e'};

uint64_t NameCheck(uint64_t number) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
  unsigned char check[crypto_shorthash_BYTES];
  crypto_shorthash(check, bytes, sizeof bytes, kNameKey);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{check[i]} << (8 * i);
  return value;
}

std::string TemporaryFileName(uint64_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%016llx%016llx%s", kTemporaryPrefix,
                static_cast<unsigned long long>(number),
                static_cast<unsigned long long>(NameCheck(number)), kTemporarySuffix);
  return name;
}

// A name of that form with the right check value.
bool IsOurTemporaryName(std::string_view name) {
  constexpr size_t kPrefix = sizeof kTemporaryPrefix - 1, kSuffix = sizeof kTemporarySuffix - 1;
  if (name.size() != kPrefix + 32 + kSuffix) return false;
  uint64_t number = 0;
  for (size_t i = kPrefix; i < kPrefix + 16; ++i) {
    const char c = name[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    number = number << 4 | static_cast<uint64_t>(digit);
  }
  return name == TemporaryFileName(number);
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

// The named temporary file under construction, for the signal handler: the
// directory descriptor is published after the name is in place and withdrawn
// before the name changes. kClaimed marks the slot taken by a file whose name
// is being written; only one file at a time is covered.
constexpr int kFreeSlot = -1;
constexpr int kClaimed = -2;
std::atomic<int> pendingDirectory{kFreeSlot};
char pendingName[64];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

bool PublishTemporaryFile(int directory, const std::string& name) {
  int expected = kFreeSlot;
  if (name.size() >= sizeof pendingName ||
      !pendingDirectory.compare_exchange_strong(expected, kClaimed)) {
    return false;
  }
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingDirectory.store(directory);
  return true;
}

void WithdrawTemporaryFile() { pendingDirectory.store(kFreeSlot); }

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the signals RemoveTemporaryFileOnSignals handles while it lives.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &previous_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Only async-signal-safe calls: unlinkat, sigaction, raise.
void RemoveTemporaryFileAndEnd(int signal) {
  const int directory = pendingDirectory.load();
  if (directory >= 0) unlinkat(directory, pendingName, 0);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signal, &defaultAction, nullptr);
  // Delivered once the handler returns: the process ends as the signal says.
  raise(signal);
}

}  // namespace

LeftoverFiles RemoveLeftoverTemporaryFiles(int directory) {
  LeftoverFiles found;
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
  if (entries == nullptr) {
    if (listed >= 0) close(listed);
    return found;
  }
  const int fd = dirfd(entries);
  while (const dirent* entry = readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
    LeftoverFile leftover{std::string(name), false, {}};
    struct stat listedInfo {};
    struct stat openInfo {};
    int file = -1;
    if (!IsOurTemporaryName(name)) {
      leftover.why = "not made by tovrin";
    } else if (fstatat(fd, entry->d_name, &listedInfo, AT_SYMLINK_NOFOLLOW) != 0 ||
               !S_ISREG(listedInfo.st_mode)) {
      leftover.why = "not a regular file";
    } else if ((file = openat(fd, entry->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 ||
               fstat(file, &openInfo) != 0) {
      leftover.why = std::string("cannot be looked at: ") + std::strerror(errno);
    } else if (openInfo.st_ino != listedInfo.st_ino || openInfo.st_dev != listedInfo.st_dev) {
      leftover.why = "replaced while looked at";
    } else if (flock(file, LOCK_EX | LOCK_NB) != 0) {
      // Held: a restore that is writing it now. Any other failure: no lock
      // on this file system, so whether it is in use cannot be told.
      leftover.why = errno == EWOULDBLOCK ? "in use" : "whether it is in use cannot be told";
    } else {
      // Still the file under that name, and no one else's now: removed.
      struct stat now {};
      if (fstatat(fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          now.st_ino != openInfo.st_ino || now.st_dev != openInfo.st_dev) {
        leftover.why = "replaced while looked at";
      } else if (unlinkat(fd, entry->d_name, 0) != 0) {
        leftover.why = std::string("cannot be removed: ") + std::strerror(errno);
      } else {
        leftover.removed = true;
      }
    }
    if (file >= 0) close(file);
    ++(leftover.removed ? found.removed : found.kept);
    if (found.named.size() < LeftoverFiles::kNamedLeftovers)
      found.named.push_back(std::move(leftover));
  }
  closedir(entries);
  return found;
}

void RemoveTemporaryFileOnSignals() {
  for (const int signal : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFileAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

TargetFile::TargetFile() = default;

TargetFile::~TargetFile() {
  Discard();
  if (directory_ >= 0) close(directory_);
}

TargetOutcome TargetFile::Fail(const char* what, int error) {
  error_ = std::string(what) + ": " + std::strerror(error);
  errorNumber_ = error;
  return TargetOutcome::Failed;
}

TargetOutcome TargetFile::Create(const std::string& targetPath, int directoryFd) {
  std::string directory;
  SplitPath(targetPath, directory, targetName_);
  if (targetName_.empty() || targetName_ == "." || targetName_ == "..") {
    error_ = "the target path does not name a file";
    return TargetOutcome::Failed;
  }
  directory_ = directoryFd >= 0 ? fcntl(directoryFd, F_DUPFD_CLOEXEC, 0)
                                : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  // A signal between the file's creation and its publication would leave it.
  const EndingSignalsHeld held;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name = TemporaryFileName(random());
    const int file = openat(directory_, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
      if (errno != EEXIST) return Fail("cannot create a file in the target directory", errno);
      continue;
    }
    // Held while it is written, so that another restore into this directory
    // does not take it for a leftover. One that did so between the creation
    // and the lock has removed the name: another name then.
    struct stat locked {};
    struct stat named {};
    if (flock(file, LOCK_EX) == 0 && fstat(file, &locked) == 0 &&
        (fstatat(directory_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         named.st_ino != locked.st_ino || named.st_dev != locked.st_dev)) {
      close(file);
      continue;
    }
    file_ = file;
    temporaryName_ = name;
    published_ = PublishTemporaryFile(directory_, temporaryName_);
    return TargetOutcome::Ok;
  }
  return Fail("cannot create a file in the target directory", EEXIST);
}

void TargetFile::KeepTimes(std::optional<timespec> access, std::optional<timespec> modification) {
  access_ = access;
  modification_ = modification;
}

void TargetFile::HashContent() {
  hash_ = std::make_unique<crypto_hash_sha256_state>();
  hashValid_ = position_ == 0;
  crypto_hash_sha256_init(hash_.get());
}

void TargetFile::HashZeros(uint64_t count) {
  static const uint8_t kZeros[1 << 16] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof kZeros);
    crypto_hash_sha256_update(hash_.get(), kZeros, n);
    count -= n;
  }
}

void TargetFile::Seal(uint64_t length) {
  if (access_ || modification_) {
    timespec times[2];
    times[0] = access_.value_or(timespec{0, UTIME_OMIT});
    times[1] = modification_.value_or(timespec{0, UTIME_OMIT});
    timesKept_ = futimens(file_, times) == 0;
  }
  if (!hash_) return;
  // The length only ever extends the content with a hole.
  if (length >= position_) {
    HashZeros(length - position_);
  } else {
    hashValid_ = false;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(hash_.get(), digest);
  hash_.reset();
  sha256_.clear();
  if (!hashValid_) return;
  for (unsigned char b : digest) {
    sha256_ += "0123456789abcdef"[b >> 4];
    sha256_ += "0123456789abcdef"[b & 0xF];
  }
}

TargetOutcome TargetFile::Write(const uint8_t* bytes, size_t count) {
  if (file_ < 0) return Fail("write", EBADF);
  if (hash_) crypto_hash_sha256_update(hash_.get(), bytes, count);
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
  if (hash_) HashZeros(count);
  position_ += count;
  return TargetOutcome::Ok;
}

TargetOutcome TargetFile::Commit(uint64_t length) {
  if (file_ < 0) return Fail("commit", EBADF);
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return Fail("set the length", EFBIG);
  }
  if (ftruncate(file_, static_cast<off_t>(length)) != 0) return Fail("set the length", errno);
  // Every write is done: the times set now are the ones it keeps.
  Seal(length);
  if (unnamed_) return CommitUnnamed();
  // close() reports delayed write errors of some file systems (NFS, quotas).
  const int file = file_;
  file_ = -1;
  if (close(file) != 0) {
    const int error = errno;
    unlinkat(directory_, temporaryName_.c_str(), 0);
    ForgetTemporaryName();
    return Fail("close", error);
  }
  if (RenameNoReplace(directory_, temporaryName_.c_str(), targetName_.c_str()) != 0) {
    const int error = errno;
    unlinkat(directory_, temporaryName_.c_str(), 0);
    ForgetTemporaryName();
    if (error == EEXIST) return TargetOutcome::Exists;
    return Fail("cannot give the file its name", error);
  }
  ForgetTemporaryName();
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
    ForgetTemporaryName();
  }
}

void TargetFile::ForgetTemporaryName() {
  if (published_) WithdrawTemporaryFile();
  published_ = false;
  temporaryName_.clear();
}

}  // namespace tovrin
