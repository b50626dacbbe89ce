#pragma once

// One running window per user session: an advisory lock on a file named
// "RUZozudiv" in the user's runtime directory, held for the process's life.

#include <string>

namespace tovrin {

enum class InstanceLock {
  Acquired,        // this process is the one instance; the lock lasts until it ends
  AlreadyRunning,  // another process holds the lock
  Unavailable,     // the marker could not be made; the program starts anyway
};

// "$XDG_RUNTIME_DIR/RUZozudiv" when that directory is given (absolute), else
// "/tmp/RUZozudiv-<uid>".
std::string SingleInstanceLockPath();
InstanceLock AcquireSingleInstanceLock();

}  // namespace tovrin
