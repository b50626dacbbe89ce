#pragma once

// One running window per user session: an advisory lock on a file named
// "RUZozudiv" in the user's runtime directory, held for the process's life.
// The instance holding it listens on a local socket beside it; a later start
// hands its image files over there and ends, and the running window comes
// to the front and opens them.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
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
// The lock's path and ".socket".
std::string SingleInstanceSocketPath();

// The running instance's side: after AcquireSingleInstanceLock gave
// Acquired, Listen() takes the socket (one left by an instance that ended
// goes: the lock says none runs). Each later start of the same user is heard
// as openRequested, on the thread that owns this object.
class InstanceServer : public QObject {
  Q_OBJECT

 public:
  explicit InstanceServer(QObject* parent = nullptr);
  bool Listen();

 signals:
  // A later start asked the window to come forward and open these files
  // (absolute paths; none when it was given none).
  void openRequested(const QStringList& paths);

 private:
  void Serve();
  QLocalServer server_;
};

// The later start's side: hands the (absolute) image paths to the running
// instance and waits for it to take them, a few seconds at most. False when
// no instance of this user answers.
bool HandToRunningInstance(const QStringList& paths);

}  // namespace tovrin
