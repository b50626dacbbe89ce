#pragma once

// The folders of restored files' original paths, made inside the target
// directory: a restore that keeps the folder structure puts each file into
// its original folder below the target directory, and nowhere else.

#include <sys/types.h>

#include <QString>
#include <deque>
#include <string>
#include <unordered_map>

#include "recover/SafeName.h"

namespace tovrin {

class TargetFolders {
 public:
  // Folders kept open: the rows of one folder mostly come together.
  static constexpr size_t kOpenFolders = 64;

  TargetFolders() = default;
  ~TargetFolders();
  TargetFolders(const TargetFolders&) = delete;
  TargetFolders& operator=(const TargetFolders&) = delete;

  // The folder `folder` ("Documents/2024", "$OrphanFiles/x"; "" for the
  // target directory itself) below the open target directory directoryFd
  // (its path in `directory`, for messages; the path is never opened).
  // Each name is made safe as file names are (position: the row's, for the
  // assigned form of "." and ".."), made when it is missing (mode 0755) and
  // opened without following a symbolic link, so no name leads out of the
  // target directory; a name that a file, a link or another file system's
  // mount takes already gets the next free numbered form ("name (1)"), as
  // files do, however many there are. The descriptor belongs to this object
  // (valid until the next call); path receives the folder's path as made.
  // -1, with errno set and path up to the folder that could not be had, on
  // failure.
  int Open(int directoryFd, const std::string& directory, const QString& folder, int position,
           std::string* path);

 private:
  struct Opened {
    std::string key;  // the target directory's device and inode, the folder's UTF-16 units
    std::string path;
    int fd;
  };
  // The folder `name` inside `parent`: its numbered form `made`.
  int OpenOrMake(int parent, dev_t device, const std::string& parentKey, const SafeName& name,
                 std::string& made);

  std::deque<Opened> open_;  // most recently opened last
  // For each name in each folder made or entered, the numbered form it got:
  // the next row of that folder starts there instead of at the name itself,
  // so every row of a folder lands in the same one, and a name that
  // thousands of files take costs one walk over their numbers, not one per
  // row.
  std::unordered_map<std::string, int> formOf_;
};

}  // namespace tovrin
