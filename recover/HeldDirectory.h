#pragma once

// A target directory held open from the moment its place is checked to the
// last file written into it. A path names a directory only at the moment it
// is looked up: a component swapped for a symbolic link, a directory renamed
// and replaced, a file system mounted over it, and the same path leads onto
// the volume being read. So the path is looked up once, component by
// component as the kernel would, and from then on every folder and file is
// made relative to the descriptor that lookup gave, never through the path.

#include <string>
#include <vector>

namespace tovrin {

class HeldDirectory {
 public:
  // What becomes of a component of the path that does not exist.
  enum class Missing {
    Fails,     // an error (ENOENT), as for an open() of the path
    MayBeMade  // a directory still to make, as `mkdir -p` would (MakeMissing)
  };

  HeldDirectory() = default;
  // Looks `path` up (relative paths from the working directory), following
  // symbolic links as the kernel does, and "..": after a missing name it
  // undoes that name (the directory `mkdir -p` would make and step out of
  // again), so "x/../vol" is "vol" whether x exists or not. Makes nothing.
  HeldDirectory(const std::string& path, Missing missing);
  ~HeldDirectory();
  HeldDirectory(HeldDirectory&& other) noexcept;
  HeldDirectory& operator=(HeldDirectory&& other) noexcept;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  // The path as given: for messages only.
  const std::string& Path() const { return path_; }
  // Why the path leads to no directory (ENOENT, ENOTDIR, ELOOP, EACCES...);
  // 0 when it does.
  int Error() const { return error_; }
  // The deepest directory of the path that exists, open (O_PATH): the
  // directory itself once nothing is missing. Its file system is the one
  // every directory still to make and every file will be written to.
  // -1 on error.
  int Existing() const { return fd_; }
  // The names still to make below Existing(), outermost first.
  const std::vector<std::string>& MissingNames() const { return missing_; }
  // The directory exists and is held: Fd() is it.
  bool Complete() const { return fd_ >= 0 && missing_.empty(); }
  int Fd() const { return Complete() ? fd_ : -1; }

  // Makes the missing directories (mode 0777 less the umask), each with
  // mkdirat inside the one above and opened without following a link; one
  // that appears meanwhile is taken when it is a directory on the same file
  // system. False, with Error() set, when one cannot be had; what was made
  // stays.
  bool MakeMissing();

 private:
  // The lookup: 0, or the error that ends it.
  int Resolve(Missing missing);
  void Close();

  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::vector<std::string> missing_;
};

}  // namespace tovrin
