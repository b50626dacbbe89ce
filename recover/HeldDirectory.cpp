#include "recover/HeldDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>
#include <utility>

namespace tovrin {

namespace {

constexpr int kWalkFlags = O_PATH | O_CLOEXEC;
// The kernel gives up after as many links in one lookup (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

struct Component {
  std::string name;
  bool fromLink = false;  // a name a symbolic link holds: it must exist
};

// The names of `path` in order; empty ones ("a//b", a trailing "/") left out.
std::deque<Component> Components(std::string_view path, bool fromLink) {
  std::deque<Component> out;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back({std::string(path.substr(at, slash - at)), fromLink});
    at = slash + 1;
  }
  return out;
}

// Replaces the descriptor `fd` holds by `next`.
void Step(int& fd, int next) {
  if (fd >= 0) close(fd);
  fd = next;
}

}  // namespace

HeldDirectory::HeldDirectory(const std::string& path, Missing missing) : path_(path) {
  error_ = Resolve(missing);
  if (error_ != 0) {
    Close();
    missing_.clear();
  }
}

int HeldDirectory::Resolve(Missing missing) {
  if (path_.empty()) return ENOENT;
  fd_ = open(path_.front() == '/' ? "/" : ".", kWalkFlags | O_DIRECTORY);
  if (fd_ < 0) return errno;
  std::deque<Component> rest = Components(path_, false);
  int links = 0;
  while (!rest.empty()) {
    const Component component = std::move(rest.front());
    rest.pop_front();
    if (component.name == ".") continue;
    if (component.name == "..") {
      // Out of a directory still to make: back where it would be made.
      if (!missing_.empty()) {
        missing_.pop_back();
        continue;
      }
      const int parent = openat(fd_, "..", kWalkFlags | O_DIRECTORY);
      if (parent < 0) return errno;
      Step(fd_, parent);
      continue;
    }
    if (!missing_.empty()) {
      missing_.push_back(component.name);
      continue;
    }
    const int next = openat(fd_, component.name.c_str(), kWalkFlags | O_NOFOLLOW);
    if (next < 0) {
      const int error = errno;
      if (error == ENOENT && missing == Missing::MayBeMade && !component.fromLink) {
        missing_.push_back(component.name);
        continue;
      }
      return error;
    }
    struct stat info {};
    if (fstat(next, &info) != 0) {
      const int error = errno;
      close(next);
      return error;
    }
    if (S_ISLNK(info.st_mode)) {
      // Followed as the kernel follows it: its text in place of its name.
      char text[PATH_MAX];
      const ssize_t length = readlinkat(next, "", text, sizeof text);
      const int error = errno;
      close(next);
      if (length < 0) return error;
      if (++links > kMaxLinks || static_cast<size_t>(length) == sizeof text) return ELOOP;
      const std::string_view target(text, static_cast<size_t>(length));
      std::deque<Component> inner = Components(target, true);
      rest.insert(rest.begin(), inner.begin(), inner.end());
      if (target.starts_with('/')) {
        const int root = open("/", kWalkFlags | O_DIRECTORY);
        if (root < 0) return errno;
        Step(fd_, root);
      }
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      close(next);
      return ENOTDIR;
    }
    Step(fd_, next);
  }
  return 0;
}

HeldDirectory::~HeldDirectory() { Close(); }

HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      missing_(std::move(other.missing_)) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    missing_ = std::move(other.missing_);
  }
  return *this;
}

void HeldDirectory::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool HeldDirectory::MakeMissing() {
  if (fd_ < 0) return false;
  struct stat base {};
  if (fstat(fd_, &base) != 0) {
    error_ = errno;
    Close();
    return false;
  }
  while (!missing_.empty()) {
    const std::string& name = missing_.front();
    if (mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
      error_ = errno;
      Close();
      return false;
    }
    const int next = openat(fd_, name.c_str(), kWalkFlags | O_DIRECTORY | O_NOFOLLOW);
    struct stat made {};
    if (next < 0 || fstat(next, &made) != 0 || made.st_dev != base.st_dev) {
      // A link or a file put there meanwhile, or a file system mounted on
      // it: not the place that was checked.
      error_ = next < 0 ? errno : EXDEV;
      if (next >= 0) close(next);
      Close();
      return false;
    }
    Step(fd_, next);
    missing_.erase(missing_.begin());
  }
  return true;
}

}  // namespace tovrin
